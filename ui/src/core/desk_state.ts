// What the desk may offer on its snapshot and what it says when it has none: which groups may
// still be closed and which strategies stopped or closed, the strategies that a last confirmed
// snapshot showed still running, and the line of a desk whose data could not be confirmed.
import type { GroupSummary, Strategy, Workspace } from '../api/trading'
import { formatBeijingTime } from './format'

/** A snapshot the service confirmed, with the service time at which it arrived. */
export interface ConfirmedDesk {
  workspace: Workspace
  at: number
}

export const DESK_READING = '正在读取交易台数据…'
export const PAIRS_UNCONFIRMED = '账户组合未能确认。'
export const STRATEGIES_UNCONFIRMED = '运行策略未能确认。'
export const LAST_RUNNING_HEADING = '最近确认时仍在运行的策略'
export const LAST_RUNNING_NOTE = '停止与全平由服务端按策略当前状态核验；其余数据待恢复同步后显示。'
export const CONFIRM_ON_LAST_KNOWN = '交易台数据未能确认：本操作针对最近确认的策略，由服务端按其当前状态核验。'

const FINISHED_GROUP: ReadonlySet<string> = new Set(['CLOSED', 'BLOCKED'])
const CLOSABLE_GROUP: ReadonlySet<string> = new Set(['RUNNING', 'OPEN', 'PAIRED'])

/** "本组全平" is offered for a group that is running, open or paired. */
export function isClosableGroup(group: GroupSummary): boolean {
  return CLOSABLE_GROUP.has(group.status ?? '')
}

/** What may be asked of a strategy: stopping while it runs, closing while a group is not finished. */
export function strategyActions(strategy: Strategy): { stop: boolean; closeAll: boolean } {
  return {
    stop: strategy.status === 'RUNNING',
    closeAll: strategy.groups.some((group) => !FINISHED_GROUP.has(group.status ?? '')),
  }
}

/** The strategies of a snapshot that could still be stopped or closed, each with an id to act on. */
export function runningStrategies(workspace: Workspace | null | undefined): Strategy[] {
  return (workspace?.strategies ?? []).filter((strategy) => {
    const actions = strategyActions(strategy)
    return strategy.id !== null && (actions.stop || actions.closeAll)
  })
}

/**
 * What the desk shows of one group that a detail may show differently: its status and its result,
 * as one text; null when the snapshot does not list the group.
 */
export function groupState(workspace: Workspace | null | undefined, groupId: number | null): string | null {
  if (groupId === null) return null
  for (const strategy of workspace?.strategies ?? []) {
    const group = strategy.groups.find((entry) => entry.id === groupId)
    if (group) return `${group.status ?? ''}|${group.pnl ?? ''}`
  }
  return null
}

/** The line of a desk without a snapshot: that its data could not be confirmed, and since when. */
export function unconfirmedDeskLine(lastConfirmedAt: number | null): string {
  if (lastConfirmedAt === null || !Number.isFinite(lastConfirmedAt)) return '交易台数据未能确认，本次登录尚无已确认的数据。'
  return `交易台数据未能确认，最近一次确认于 ${formatBeijingTime(new Date(lastConfirmedAt).toISOString())}（北京时间）。`
}
