// The trading desk and its history: GET "/trading/workspace", the pair and position changes
// posted to "/trading/…", GET "/trading/groups/{id}", the list "/trading/records" and GET
// "/trading/calendar".
import { callService } from './client'
import { flag, identifier, integer, isRecord, label, record, records, text, type JsonRecord } from './fields'
import { parseListPage, type ListPage, type PageQuery } from './lists'

/** Two isolated simulation accounts linked as the A and B sides of a pair. */
export interface AccountPair {
  id: number | null
  symbol: string | null
  status: string | null
  accountA: string | null
  accountB: string | null
  clientVersion: string | null
  bridgeVersion: string | null
  eaVersionA: string | null
  eaVersionB: string | null
  closeAllA: boolean | null
  closeAllB: boolean | null
}

/** A trading group as a strategy lists it. */
export interface GroupSummary {
  id: number | null
  status: string | null
  pnl: string | null
  insured: boolean | null
  insuranceStatus: string | null
  premium: string | null
  reason: string | null
}

export interface Strategy {
  id: number | null
  mode: string | null
  round: number | null
  direction: string | null
  lots: string | null
  totalGroups: number | null
  status: string | null
  groups: GroupSummary[]
}

/** The answer of GET "/trading/workspace". */
export interface Workspace {
  pairs: AccountPair[]
  strategies: Strategy[]
  floating: string | null
  settled: string | null
}

export interface GroupOrder {
  side: string | null
  ticket: string | null
  direction: string | null
  lots: string | null
  status: string | null
  pnl: string | null
}

export interface GroupEvent {
  createdAt: string | null
  type: string | null
  message: string | null
}

/** One trading group with its orders and the timeline of its executions. */
export interface TradingGroup {
  id: number | null
  symbol: string | null
  status: string | null
  pnl: string | null
  insured: boolean | null
  insuranceStatus: string | null
  premium: string | null
  coverage: string | null
  reason: string | null
  orders: GroupOrder[]
  events: GroupEvent[]
}

/** One row of the trade records. */
export interface TradeRecordRow {
  id: number | null
  strategyId: number | null
  round: number | null
  mode: string | null
  symbol: string | null
  lots: string | null
  insuranceStatus: string | null
  premium: string | null
  pnl: string | null
  status: string | null
  createdAt: string | null
  currency: string | null
}

/** One day of the profit-and-loss calendar. */
export interface CalendarDay {
  day: string | null
  pnl: string | null
}

export interface RecordsQuery extends PageQuery {
  from: string
  to: string
  strategyId: string
  groupId: string
  ticket: string
}

/** The changes the desk asks for on a position or a pair. */
export type PositionAction = 'unpair' | 'stop' | 'close-all' | 'close'

function parsePair(entry: JsonRecord): AccountPair {
  return {
    id: integer(entry.id),
    symbol: text(entry.symbol),
    status: text(entry.status),
    accountA: text(entry.accountA),
    accountB: text(entry.accountB),
    clientVersion: text(entry.clientVersion),
    bridgeVersion: text(entry.bridgeVersion),
    eaVersionA: text(entry.eaVersionA),
    eaVersionB: text(entry.eaVersionB),
    closeAllA: flag(entry.closeAllA),
    closeAllB: flag(entry.closeAllB),
  }
}

function parseGroupSummary(entry: JsonRecord): GroupSummary {
  return {
    id: integer(entry.id),
    status: text(entry.status),
    pnl: text(entry.pnl),
    insured: flag(entry.insured),
    insuranceStatus: text(entry.insuranceStatus),
    premium: text(entry.premium),
    reason: text(entry.reason),
  }
}

function parseStrategy(entry: JsonRecord): Strategy {
  return {
    id: integer(entry.id),
    mode: text(entry.mode),
    round: integer(entry.round),
    direction: text(entry.direction),
    lots: text(entry.lots),
    totalGroups: integer(entry.totalGroups),
    status: text(entry.status),
    groups: records(entry.groups, parseGroupSummary),
  }
}

export function parseWorkspace(answer: unknown): Workspace | null {
  return record(answer, (entry) => ({
    pairs: records(entry.pairs, parsePair),
    strategies: records(entry.strategies, parseStrategy),
    floating: text(entry.floating),
    settled: text(entry.settled),
  }))
}

export async function getWorkspace(): Promise<Workspace | null> {
  return parseWorkspace(await callService('/trading/workspace'))
}

/** Registers a pair; the answer names the new pair's id. */
export async function registerPair(body: {
  accountA: string
  accountB: string
  symbol: string
  requestId: string
}): Promise<string | number | null> {
  const answer = await callService('/trading/pairs', 'POST', { body: { ...body } })
  return isRecord(answer) ? identifier(answer.id) : null
}

/** Unpairs a pair or stops or closes a strategy (`id`), or closes one group (`groupId`). */
export async function positionAction(action: PositionAction, target: number, requestId: string): Promise<void> {
  const body = action === 'close' ? { groupId: target, requestId } : { id: target, requestId }
  await callService(`/trading/${action}`, 'POST', { body })
}

export async function getGroup(id: number): Promise<TradingGroup | null> {
  return record(await callService(`/trading/groups/${encodeURIComponent(String(id))}`), (entry) => ({
    id: integer(entry.id),
    symbol: text(entry.symbol),
    status: text(entry.status),
    pnl: text(entry.pnl),
    insured: flag(entry.insured),
    insuranceStatus: text(entry.insuranceStatus),
    premium: text(entry.premium),
    coverage: text(entry.coverage),
    reason: text(entry.reason),
    orders: records(entry.orders, (order) => ({
      side: text(order.side),
      ticket: label(order.ticket),
      direction: text(order.direction),
      lots: text(order.lots),
      status: text(order.status),
      pnl: text(order.pnl),
    })),
    events: records(entry.events, (event) => ({
      createdAt: text(event.createdAt),
      type: text(event.type),
      message: text(event.message),
    })),
  }))
}

export async function getTradeRecords(query: RecordsQuery): Promise<ListPage<TradeRecordRow>> {
  return parseListPage(await callService('/trading/records', 'GET', { query: { ...query } }), (entry) => ({
    id: integer(entry.id),
    strategyId: integer(entry.strategyId),
    round: integer(entry.round),
    mode: text(entry.mode),
    symbol: text(entry.symbol),
    lots: text(entry.lots),
    insuranceStatus: text(entry.insuranceStatus),
    premium: text(entry.premium),
    pnl: text(entry.pnl),
    status: text(entry.status),
    createdAt: text(entry.createdAt),
    currency: text(entry.currency),
  }))
}

/** The settled result of each Beijing day of a month ("YYYY-MM"), in the order the service gives. */
export async function getCalendar(month: string): Promise<CalendarDay[]> {
  return records(await callService('/trading/calendar', 'GET', { query: { month } }), (entry) => ({
    day: text(entry.day),
    pnl: text(entry.pnl),
  }))
}
