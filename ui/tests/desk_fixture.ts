// The desk as the service answers it in the desk's tests: one connected pair and one running
// strategy with an open and a closed group, and the desk view mounted on it.
import WorkspaceView from '../src/views/workspace/WorkspaceView.vue'
import { NOW, mountView, overviewAnswer, type MountedView } from './harness'
import { receivedSession } from '../src/api/session'
import { parseWorkspace } from '../src/api/trading'
import { parseOverview } from '../src/api/users'

export const SESSION = { id: 7, username: 'trader', deviceId: 'd', expiresAt: '2026-02-01T00:00:00Z' }

export function pair(change: Record<string, unknown> = {}) {
  return {
    id: 3,
    symbol: 'XAUUSD',
    status: 'CONNECTED',
    accountA: 'SIM_A1',
    accountB: 'SIM_B1',
    clientVersion: '2.0.0',
    bridgeVersion: '2.0.0',
    eaVersionA: '1.4',
    eaVersionB: '',
    closeAllA: true,
    closeAllB: false,
    ...change,
  }
}

export function strategyRecord(change: Record<string, unknown> = {}) {
  return {
    id: 12,
    mode: 'MULTI',
    round: 2,
    direction: 'BUY',
    lots: '0.10',
    totalGroups: 3,
    status: 'RUNNING',
    groups: [
      { id: 31, status: 'RUNNING', pnl: '4.20', insured: true, insuranceStatus: 'ACTIVE', premium: '3.2', reason: '' },
      { id: 32, status: 'CLOSED', pnl: '-1.00', insured: false, insuranceStatus: 'ACTIVE', premium: '0', reason: '止盈' },
    ],
    ...change,
  }
}

export function snapshot(change: Record<string, unknown> = {}) {
  return { pairs: [pair()], strategies: [strategyRecord()], floating: '12.50', settled: '-3.00', ...change }
}

export interface DeskAnswers {
  overview?: Record<string, unknown> | null
  workspace?: Record<string, unknown> | null
  healthy?: boolean
  existingPositionsOnly?: boolean
  session?: Record<string, unknown>
  onboard?: boolean
  /** The last snapshot the service confirmed, as it answered, and when. */
  lastConfirmed?: { workspace: Record<string, unknown>; at: number } | null
  syncFailure?: string | null
}

/** The desk view's properties for answers as the service gives them, read as the shell reads them. */
export function deskProps(answers: DeskAnswers = {}) {
  const {
    overview = overviewAnswer(),
    workspace = snapshot(),
    healthy = true,
    existingPositionsOnly = false,
    session = SESSION,
    onboard = false,
    lastConfirmed = null,
    syncFailure = null,
  } = answers
  return {
    overview: overview === null ? null : parseOverview(overview),
    workspace: parseWorkspace(workspace),
    healthy,
    existingPositionsOnly,
    session: receivedSession(session)!.view,
    onboard,
    lastConfirmed: lastConfirmed && { workspace: parseWorkspace(lastConfirmed.workspace)!, at: lastConfirmed.at },
    syncFailure,
  }
}

/** The desk shown on `answers`, at the test clock's time unless another is given. */
export async function showDesk(answers: DeskAnswers = {}, now = NOW): Promise<MountedView> {
  return mountView(WorkspaceView, deskProps(answers), { now })
}

/** The desk after a change as the shell would make it: new answers, other flags, a moved clock. */
export async function changeDesk(view: MountedView, change: DeskAnswers & { now?: number }): Promise<void> {
  const { now, overview, workspace, session, lastConfirmed, ...flags } = change
  if (now !== undefined) view.setNow(now)
  const props: Record<string, unknown> = { ...flags }
  if (overview !== undefined) props.overview = overview === null ? null : parseOverview(overview)
  if (workspace !== undefined) props.workspace = parseWorkspace(workspace)
  if (session !== undefined) props.session = deskProps({ session }).session
  if (lastConfirmed !== undefined) props.lastConfirmed = deskProps({ lastConfirmed }).lastConfirmed
  await view.wrapper.setProps(props)
}
