// The account centre's sections, their tabs and how each tab's list is shown: its columns, typed
// against the rows the service's lists are read into, and the pure rules for paging, the page
// filter, table lines and detail lines.
import type { LedgerRow, WithdrawalRow } from '../api/assets'
import type { ClaimRow } from '../api/insurance'
import { PAGE_SIZE, type ListEntry } from '../api/lists'
import type { PaymentSourceRow, PremiumOrder } from '../api/payments'
import type { CommissionRow, MemberRow } from '../api/team'
import type { TradeRecordRow } from '../api/trading'
import type { DeviceRow, MessageRow, RewardRow } from '../api/users'
import { cellText, detailText, isMonoColumn, isNumericColumn, isProseColumn, type CellValue } from './cell_text'
import type { SectionId } from './sections'
import { statusTone } from './status'

export type AccountSectionId = Exclude<SectionId, 'workspace'>

/** The rows each tab with a list shows. */
export interface ListRows {
  records: TradeRecordRow
  ledger: LedgerRow
  premium: PremiumOrder
  withdrawals: WithdrawalRow
  sources: PaymentSourceRow
  claims: ClaimRow
  members: MemberRow
  commissions: CommissionRow
  messages: MessageRow
  rewards: RewardRow
  devices: DeviceRow
}

export type ListTab = keyof ListRows
export type TabId = ListTab | 'calendar' | 'diagnosis'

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

/** The fields of a row that a column can show. */
export type ColumnKey<R> = { [K in keyof R]: R[K] extends CellValue ? K : never }[keyof R] & string

export interface ColumnSpec<R> {
  key: ColumnKey<R>
  label: string
}

export interface ListSpec<R> {
  columns: readonly ColumnSpec<R>[]
  /** The label of the row action; absent when rows cannot be opened. */
  actionLabel?: string
}

function columns<R>(...pairs: [ColumnKey<R>, string][]): ColumnSpec<R>[] {
  return pairs.map(([key, label]) => ({ key, label }))
}

export const LIST_SPECS: { readonly [T in ListTab]: ListSpec<ListRows[T]> } = {
  records: {
    columns: columns<TradeRecordRow>(
      ['id', '交易组'], ['strategyId', '策略'], ['round', '轮次'], ['mode', '模式'], ['symbol', '品种'],
      ['lots', '手数'], ['insuranceStatus', '保障'], ['premium', '保费'], ['pnl', '盈亏'], ['status', '状态'],
      ['createdAt', '创建时间'],
    ),
    actionLabel: '查看订单',
  },
  ledger: {
    // The premium and the available balance move in one list; each row says whose balance it shows.
    columns: columns<LedgerRow>(
      ['type', '流水类型'], ['amount', '变动金额'], ['currency', '币种'], ['account', '余额账户'], ['balance', '余额'],
      ['createdAt', '时间'],
    ),
  },
  premium: {
    columns: columns<PremiumOrder>(['orderNo', '充值单号'], ['amount', '金额'], ['status', '状态'], ['createdAt', '创建时间'], ['expiresAt', '截止时间']),
    actionLabel: '核对订单',
  },
  withdrawals: {
    columns: columns<WithdrawalRow>(
      ['id', '编号'], ['amount', '金额'], ['address', '收款地址'], ['status', '状态'], ['txHash', '凭证'],
      ['reason', '原因'], ['createdAt', '申请时间'],
    ),
    actionLabel: '查看详情',
  },
  sources: {
    columns: columns<PaymentSourceRow>(['address', '付款来源'], ['status', '核验状态'], ['createdAt', '登记时间']),
    actionLabel: '核对地址',
  },
  claims: {
    columns: columns<ClaimRow>(
      ['id', '理赔单'], ['groupId', '交易组'], ['eligible', '资格'], ['amount', '核赔金额'], ['paid', '累计到账'],
      ['remaining', '剩余应付'], ['status', '审核状态'], ['reason', '原因'],
    ),
    actionLabel: '查看分期',
  },
  members: {
    columns: columns<MemberRow>(['id', '编号'], ['username', '成员'], ['level', '等级'], ['createdAt', '加入时间']),
  },
  commissions: {
    columns: columns<CommissionRow>(['type', '类型'], ['amount', '佣金'], ['status', '状态'], ['createdAt', '时间']),
  },
  messages: {
    columns: columns<MessageRow>(['title', '标题'], ['type', '类型'], ['read', '已读'], ['createdAt', '接收时间']),
    actionLabel: '阅读',
  },
  rewards: {
    columns: columns<RewardRow>(['title', '奖励'], ['points', '积分'], ['status', '状态'], ['createdAt', '时间']),
  },
  devices: {
    columns: columns<DeviceRow>(['deviceName', '设备'], ['deviceId', '编号'], ['lastSeenAt', '最近使用'], ['status', '状态']),
    actionLabel: '管理',
  },
}

export function isListTab(tab: TabId): tab is ListTab {
  return Object.hasOwn(LIST_SPECS, tab)
}

/** A row of one of the tabs `K`, tagged with its tab so that a view can tell what it holds. */
export type RowOf<K extends ListTab> = { [T in K]: { tab: T } & ListEntry<ListRows[T]> }[K]

/** A row of the open tab. */
export type AccountRow = RowOf<ListTab>

/** A column as the table shows it. */
export interface TableColumn {
  key: string
  label: string
  mono: boolean
  prose: boolean
  numeric: boolean
}

/** One row of the table: its key, the text and tone of each cell, and the row it shows. */
export interface TableLine<R> {
  key: string
  cells: readonly { text: string; tone: string }[]
  row: R
}

export function tableColumns<R>(spec: ListSpec<R>): TableColumn[] {
  return spec.columns.map(({ key, label }) => ({
    key,
    label,
    mono: isMonoColumn(key),
    prose: isProseColumn(key),
    numeric: isNumericColumn(key),
  }))
}

function valueOf<R>(record: R, key: ColumnKey<R>): CellValue {
  return record[key] as CellValue
}

/** The currency a row's money columns are shown in: its own, else none (USDT). */
function currencyOf(record: object): string | null {
  const currency = (record as { currency?: unknown }).currency
  return typeof currency === 'string' && currency !== '' ? currency : null
}

/** The cells of one row, by the table's rules; computed once per load, not on every drawing. */
export function tableLine<R extends object, Row>(spec: ListSpec<R>, record: R, index: number, row: Row): TableLine<Row> {
  return {
    key: rowKey(record, index),
    cells: spec.columns.map(({ key }) => {
      const value = valueOf(record, key)
      return {
        text: cellText(key, value, currencyOf(record)),
        tone: key === 'status' || key === 'insuranceStatus' ? statusTone(value) : '',
      }
    }),
    row,
  }
}

/** The detail dialog's lines of a row: each of its tab's columns with its label and whole value. */
export function detailLines<K extends ListTab>(row: RowOf<K>): { label: string; text: string }[] {
  const spec: ListSpec<ListRows[K]> = LIST_SPECS[row.tab]
  return spec.columns.map(({ key, label }) => ({ label, text: detailText(key, valueOf(row.record, key)) }))
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE))
}

/** The lines of the current page whose row has a field whose text form contains the filter, ignoring case. */
export function filterLines<R extends { fieldTexts: readonly string[] }>(lines: readonly TableLine<R>[], filter: string): TableLine<R>[] {
  const needle = filter.trim().toLowerCase()
  if (!needle) return [...lines]
  return lines.filter((line) => line.row.fieldTexts.some((text) => text.includes(needle)))
}

/** A row's stable key: its `id`, else its `orderNo`, else its position. */
export function rowKey(record: object, index: number): string {
  const { id, orderNo } = record as { id?: unknown; orderNo?: unknown }
  if (typeof id === 'number' || (typeof id === 'string' && id !== '')) return `id:${id}`
  if (typeof orderNo === 'string' && orderNo !== '') return `no:${orderNo}`
  return `at:${index}`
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
