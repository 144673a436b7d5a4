// The account centre's sections, their tabs and how each tab is listed, with the pure rules for
// list answers, paging and the page filter.
import { isRecord } from './types'
import type { SectionId } from './sections'

export type AccountSectionId = Exclude<SectionId, 'workspace'>

export type TabId =
  | 'records'
  | 'calendar'
  | 'ledger'
  | 'premium'
  | 'withdrawals'
  | 'sources'
  | 'claims'
  | 'members'
  | 'commissions'
  | 'messages'
  | 'rewards'
  | 'devices'
  | 'diagnosis'

export interface TabSpec {
  id: TabId
  title: string
}

/** Each section's tabs in order; the first is opened when the section is entered. */
export const SECTION_TABS: Readonly<Record<AccountSectionId, readonly TabSpec[]>> = {
  records: [
    { id: 'records', title: '交易记录' },
    { id: 'calendar', title: '盈亏日历' },
  ],
  assets: [
    { id: 'ledger', title: '资金流水' },
    { id: 'premium', title: '保费订单' },
    { id: 'withdrawals', title: '提现记录' },
    { id: 'sources', title: '付款来源' },
  ],
  claims: [{ id: 'claims', title: '理赔记录' }],
  team: [
    { id: 'members', title: '团队成员' },
    { id: 'commissions', title: '佣金明细' },
  ],
  messages: [
    { id: 'messages', title: '消息与公告' },
    { id: 'rewards', title: '积分奖励' },
  ],
  profile: [{ id: 'devices', title: '登录设备' }],
  simulation: [{ id: 'diagnosis', title: '本地自检' }],
}

export function isAccountSection(id: unknown): id is AccountSectionId {
  return typeof id === 'string' && Object.hasOwn(SECTION_TABS, id)
}

export function tabsOf(section: AccountSectionId): readonly TabSpec[] {
  return SECTION_TABS[section]
}

export function tabTitle(tab: TabId): string {
  for (const tabs of Object.values(SECTION_TABS)) {
    const found = tabs.find((spec) => spec.id === tab)
    if (found) return found.title
  }
  return ''
}

export interface ColumnSpec {
  key: string
  label: string
}

export interface ListSpec {
  endpoint: string
  columns: readonly ColumnSpec[]
  /** The label of the row action; absent when rows cannot be opened. */
  actionLabel?: string
}

function columns(...pairs: [string, string][]): ColumnSpec[] {
  return pairs.map(([key, label]) => ({ key, label }))
}

export const LIST_SPECS: Readonly<Partial<Record<TabId, ListSpec>>> = {
  records: {
    endpoint: '/trading/records',
    columns: columns(
      ['id', '交易组'], ['strategyId', '策略'], ['round', '轮次'], ['mode', '模式'], ['symbol', '品种'],
      ['lots', '手数'], ['insuranceStatus', '保障'], ['premium', '保费'], ['pnl', '盈亏'], ['status', '状态'],
      ['createdAt', '创建时间'],
    ),
    actionLabel: '查看订单',
  },
  ledger: {
    endpoint: '/assets/ledger',
    columns: columns(['type', '流水类型'], ['amount', '变动金额'], ['currency', '币种'], ['balance', '余额'], ['createdAt', '时间']),
  },
  premium: {
    endpoint: '/payments/orders',
    columns: columns(['orderNo', '充值单号'], ['amount', '金额'], ['status', '状态'], ['createdAt', '创建时间'], ['expiresAt', '截止时间']),
    actionLabel: '核对订单',
  },
  withdrawals: {
    endpoint: '/assets/withdrawals',
    columns: columns(
      ['id', '编号'], ['amount', '金额'], ['address', '收款地址'], ['status', '状态'], ['txHash', '凭证'],
      ['reason', '原因'], ['createdAt', '申请时间'],
    ),
    actionLabel: '查看详情',
  },
  sources: {
    endpoint: '/payments/sources',
    columns: columns(['address', '付款来源'], ['status', '核验状态'], ['createdAt', '登记时间']),
    actionLabel: '核对地址',
  },
  claims: {
    endpoint: '/insurance/claims',
    columns: columns(
      ['id', '理赔单'], ['groupId', '交易组'], ['eligible', '资格'], ['amount', '核赔金额'], ['paid', '累计到账'],
      ['remaining', '剩余应付'], ['status', '审核状态'], ['reason', '原因'],
    ),
    actionLabel: '查看分期',
  },
  members: {
    endpoint: '/team/members',
    columns: columns(['id', '编号'], ['username', '成员'], ['level', '等级'], ['createdAt', '加入时间']),
  },
  commissions: {
    endpoint: '/team/commissions',
    columns: columns(['type', '类型'], ['amount', '佣金'], ['status', '状态'], ['createdAt', '时间']),
  },
  messages: {
    endpoint: '/users/messages',
    columns: columns(['title', '标题'], ['type', '类型'], ['read', '已读'], ['createdAt', '接收时间']),
    actionLabel: '阅读',
  },
  rewards: {
    endpoint: '/users/rewards',
    columns: columns(['title', '奖励'], ['points', '积分'], ['status', '状态'], ['createdAt', '时间']),
  },
  devices: {
    endpoint: '/users/devices',
    columns: columns(['deviceName', '设备'], ['deviceId', '编号'], ['lastSeenAt', '最近使用'], ['status', '状态']),
    actionLabel: '管理',
  },
}

export const PAGE_SIZE = 20

export type Row = Record<string, unknown>

export interface ListAnswer {
  items: Row[]
  total: number
}

/**
 * A list answer carries an array of row records and the integer number of rows across all
 * pages. An entry that is no record makes the whole answer malformed, so that no partial page
 * is shown as if it were complete.
 */
export function isListAnswer(answer: unknown): answer is ListAnswer {
  return isRecord(answer) && Array.isArray(answer.items) && answer.items.every(isRecord) && Number.isInteger(answer.total)
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE))
}

/** A value's text form, as the page filter compares it. */
export function textForm(value: unknown): string {
  if (value === undefined || value === null) return ''
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return ''
    }
  }
  return String(value)
}

/** The rows of the current page with a field whose text form contains the filter, ignoring case. */
export function filterRows(rows: readonly Row[], filter: string): Row[] {
  const needle = filter.trim().toLowerCase()
  if (!needle) return [...rows]
  return rows.filter((row) => Object.values(row).some((value) => textForm(value).toLowerCase().includes(needle)))
}

/** A row's stable key: its `id`, else its `orderNo`, else its position. */
export function rowKey(row: Row, index: number): string {
  if (typeof row.id === 'number' || (typeof row.id === 'string' && row.id !== '')) return `id:${row.id}`
  if (typeof row.orderNo === 'string' && row.orderNo !== '') return `no:${row.orderNo}`
  return `at:${index}`
}

/** The query of a list request: paging, the records filters and the premium purpose. */
export function listQuery(tab: TabId, page: number, filters: RecordsFilters): Record<string, unknown> {
  const query: Record<string, unknown> = { page, size: PAGE_SIZE }
  if (tab === 'records') Object.assign(query, filters)
  if (tab === 'premium') query.purpose = 'PREMIUM'
  return query
}

export interface RecordsFilters {
  from: string
  to: string
  strategyId: string
  groupId: string
  ticket: string
}

export function emptyRecordsFilters(): RecordsFilters {
  return { from: '', to: '', strategyId: '', groupId: '', ticket: '' }
}

const MONTH = /^\d{4}-\d\d$/

export function isCalendarMonth(month: unknown): month is string {
  return typeof month === 'string' && MONTH.test(month)
}

/** The month ("YYYY-MM") in Beijing time, UTC plus 8 hours, at `now` milliseconds. */
export function beijingMonth(now: number): string {
  const shifted = new Date(now + 8 * 3600 * 1000)
  return `${shifted.getUTCFullYear()}-${String(shifted.getUTCMonth() + 1).padStart(2, '0')}`
}
