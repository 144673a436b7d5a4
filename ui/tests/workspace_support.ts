// Fixtures for the workspace view's tests: a snapshot with one pair and one strategy, and helpers
// that mount the view and find its controls by their visible text.
import { mount, type VueWrapper } from '@vue/test-utils'
import WorkspaceView from '../src/views/workspace/WorkspaceView.vue'
import { settle } from './support'

export const NOW = Date.UTC(2026, 0, 10, 8)
export const SESSION = { id: 7, username: 'trader', deviceId: 'd', expiresAt: '2026-02-01T00:00:00Z' }
export const HEALTH = { version: '2.0.0', simulation: true, driver: 'memory', liveTrading: false, realFunds: false, launch: 'exe' }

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

export interface ViewProps {
  overview: Record<string, unknown> | null
  workspace: Record<string, unknown> | null
  healthy: boolean
  existingPositionsOnly: boolean
  session: Record<string, unknown>
  now: number
  onboard: boolean
}

export function viewProps(change: Partial<ViewProps> = {}): ViewProps {
  return {
    overview: { serverTime: new Date(NOW).toISOString(), assets: { available: '1250.50' } },
    workspace: snapshot(),
    healthy: true,
    existingPositionsOnly: false,
    session: SESSION,
    now: NOW,
    onboard: false,
    ...change,
  }
}

export async function showWorkspace(change: Partial<ViewProps> = {}): Promise<VueWrapper> {
  const wrapper = mount(WorkspaceView, { props: viewProps(change), attachTo: document.body })
  await settle()
  return wrapper
}

export function buttonsNamed(wrapper: VueWrapper, text: string) {
  return wrapper.findAll('button').filter((b) => b.text().replace(/\s+/g, ' ').trim() === text)
}

export function buttonNamed(wrapper: VueWrapper, text: string) {
  const found = buttonsNamed(wrapper, text)
  if (found.length === 0) throw new Error(`no button ${text}`)
  return found[0]
}

export async function press(wrapper: VueWrapper, text: string) {
  await buttonNamed(wrapper, text).trigger('click')
  await settle()
}

export function dialogText(wrapper: VueWrapper) {
  const dialog = wrapper.find('[role="dialog"]')
  return dialog.exists() ? dialog.text() : ''
}

/** The request number of every POST the fake service received for a path. */
export function requestIds(calls: { name: string; args: Record<string, unknown> }[], path: string) {
  return calls
    .filter((c) => c.name === 'api_request' && c.args.path === path)
    .map((c) => (c.args.body as Record<string, unknown>).requestId)
}
