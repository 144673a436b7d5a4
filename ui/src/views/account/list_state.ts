// The account centre's list state: the open tab, its page of rows, the records filters, the
// calendar, the team overview, the selected row and a claim's instalments. A counter guards each
// kind of request so that an answer to a superseded one never lands.
import { ref, shallowRef, type Ref } from 'vue'
import { getLedger, getWithdrawals } from '../../api/assets'
import { errorMessageOf } from '../../api/errors'
import { getClaims, getInstalments, type ClaimInstalment, type ClaimRow } from '../../api/insurance'
import { pageQuery, type ListPage } from '../../api/lists'
import { getPaymentSources, getPremiumOrders } from '../../api/payments'
import { getCommissions, getTeamMembers, getTeamOverview, type TeamOverview } from '../../api/team'
import { getCalendar, getTradeRecords } from '../../api/trading'
import { getDevices, getMessages, getRewards } from '../../api/users'
import {
  LIST_SPECS,
  beijingMonth,
  emptyRecordsFilters,
  isAccountSection,
  isCalendarMonth,
  isListTab,
  pageCount,
  tableColumns,
  tableLine,
  tabsOf,
  type AccountRow,
  type AccountSectionId,
  type ListRows,
  type ListTab,
  type RecordsFilters,
  type TabId,
  type TableColumn,
  type TableLine,
} from '../../core/account_lists'
import { isPositiveId } from '../../core/validators'

export const LOAD_FALLBACK = '操作未完成，请稍后重试。'
export const MONTH_REQUIRED = '请选择月份。'
export const CLAIM_ID_MISSING = '理赔单缺少编号，无法读取分期，请刷新列表。'

export interface Messages {
  error: Ref<string>
  info: Ref<string>
}

type Loader<T extends ListTab> = (page: number, filters: RecordsFilters) => Promise<ListPage<ListRows[T]>>

/** Where each tab's page comes from; only the records tab sends the filters. */
const LOADERS: { readonly [T in ListTab]: Loader<T> } = {
  records: (page, filters) => getTradeRecords({ ...pageQuery(page), ...filters }),
  ledger: (page) => getLedger(pageQuery(page)),
  premium: (page) => getPremiumOrders(pageQuery(page)),
  withdrawals: (page) => getWithdrawals(pageQuery(page)),
  sources: (page) => getPaymentSources(pageQuery(page)),
  claims: (page) => getClaims(pageQuery(page)),
  members: (page) => getTeamMembers(pageQuery(page)),
  commissions: (page) => getCommissions(pageQuery(page)),
  messages: (page) => getMessages(pageQuery(page)),
  rewards: (page) => getRewards(pageQuery(page)),
  devices: (page) => getDevices(pageQuery(page)),
}

interface TabPage {
  columns: TableColumn[]
  lines: TableLine<AccountRow>[]
  total: number
}

/** One page of a tab, with the table's cells made once for it. */
async function loadTab<T extends ListTab>(tab: T, page: number, filters: RecordsFilters): Promise<TabPage> {
  const spec = LIST_SPECS[tab]
  const answer = await LOADERS[tab](page, filters)
  return {
    columns: tableColumns(spec),
    lines: answer.entries.map((entry, index) => {
      // The row keeps its tab beside it; the tab decides its record's kind.
      const row = { tab, ...entry } as AccountRow
      return tableLine(spec, entry.record, index, row)
    }),
    total: answer.total,
  }
}

export function useListState(messages: Messages, initialNow: number) {
  const section = ref<AccountSectionId>('records')
  const tab = ref<TabId>('records')
  const columns = shallowRef<TableColumn[]>([])
  const lines = shallowRef<TableLine<AccountRow>[]>([])
  const page = ref(1)
  const total = ref(0)
  const loading = ref(false)
  const pageFilter = ref('')
  // What "筛选" last applied: every load, page turns included, sends these, so that all pages
  // answer the same query; the filter form keeps what is typed until then.
  const filters = ref<RecordsFilters>(emptyRecordsFilters())
  const calendarMonth = ref(beijingMonth(initialNow))
  const calendar = shallowRef<Map<string, string | null>>(new Map())
  const team = shallowRef<TeamOverview | null>(null)
  const selected = shallowRef<AccountRow | null>(null)
  const instalments = shallowRef<ClaimInstalment[]>([])
  const instalmentPage = ref(1)
  const instalmentTotal = ref(0)
  // Why the selected claim's instalments cannot be asked for, or empty when they can.
  const instalmentProblem = ref('')
  let listCounter = 0
  let selectionCounter = 0

  /** Reloads the current tab; `toFirstPage` goes back to page 1, otherwise the page is kept. */
  async function load(toFirstPage = false): Promise<void> {
    const ticket = ++listCounter
    if (toFirstPage) page.value = 1
    loading.value = true
    messages.error.value = ''
    lines.value = []
    total.value = 0
    calendar.value = new Map()
    const current = tab.value
    try {
      if (current === 'calendar') {
        if (!isCalendarMonth(calendarMonth.value)) throw new Error(MONTH_REQUIRED)
        const days = await getCalendar(calendarMonth.value)
        if (ticket !== listCounter) return
        const map = new Map<string, string | null>()
        for (const entry of days) if (entry.day !== null) map.set(entry.day, entry.pnl)
        calendar.value = map
      }
      if (isListTab(current)) {
        const answer = await loadTab(current, page.value, filters.value)
        if (ticket !== listCounter) return
        columns.value = answer.columns
        lines.value = answer.lines
        total.value = answer.total
      }
      if (ticket === listCounter && section.value === 'team') {
        const overview = await getTeamOverview()
        if (ticket === listCounter) team.value = overview
      }
    } catch (failure) {
      if (ticket === listCounter) messages.error.value = errorMessageOf(failure, LOAD_FALLBACK)
    } finally {
      if (ticket === listCounter) loading.value = false
    }
  }

  /** Makes every running list request stale. */
  function supersedeLoads() {
    listCounter++
    loading.value = false
  }

  function forgetSelection() {
    selectionCounter++
    selected.value = null
    instalments.value = []
    instalmentPage.value = 1
    instalmentTotal.value = 0
    instalmentProblem.value = ''
  }

  function setTab(next: TabId) {
    tab.value = next
    pageFilter.value = ''
    filters.value = emptyRecordsFilters()
    messages.info.value = ''
  }

  function enterSection(next: unknown): boolean {
    if (!isAccountSection(next)) return false
    section.value = next
    team.value = null
    return true
  }

  function firstTab(): TabId {
    return tabsOf(section.value)[0].id
  }

  /** Applies the typed records filters and loads their first page. */
  function applyFilters(typed: RecordsFilters) {
    filters.value = { ...typed }
    void load(true)
  }

  // The same conditions that enable the table's buttons: back from any page above the first,
  // also from one past the last after a failed or shrunken page, and forward up to the last.
  function turnPage(step: -1 | 1) {
    const target = page.value + step
    if (target < 1 || (step > 0 && target > pageCount(total.value))) return
    page.value = target
    void load(false)
  }

  function select(row: AccountRow) {
    selectionCounter++
    selected.value = row
    messages.info.value = ''
    instalmentTotal.value = 0
  }

  /** One page of the selected claim's instalments, kept only while the same selection stands. */
  async function loadInstalments(target: number): Promise<void> {
    const chosen = selected.value
    if (chosen?.tab !== 'claims') return
    const claim: ClaimRow = chosen.record
    const ticket = ++selectionCounter
    // Without the claim's number the service can only refuse the query, so none is sent.
    if (!isPositiveId(claim.id)) {
      instalmentProblem.value = CLAIM_ID_MISSING
      return
    }
    try {
      const answer = await getInstalments(claim.id, pageQuery(target))
      if (ticket !== selectionCounter) return
      instalments.value = answer.entries.map((entry) => entry.record)
      instalmentTotal.value = answer.total
      instalmentPage.value = target
    } catch (failure) {
      if (ticket === selectionCounter) messages.error.value = errorMessageOf(failure, LOAD_FALLBACK)
    }
  }

  return {
    section,
    tab,
    columns,
    lines,
    page,
    total,
    loading,
    pageFilter,
    filters,
    calendarMonth,
    calendar,
    team,
    selected,
    instalments,
    instalmentPage,
    instalmentTotal,
    instalmentProblem,
    load,
    supersedeLoads,
    forgetSelection,
    setTab,
    enterSection,
    firstTab,
    applyFilters,
    turnPage,
    select,
    loadInstalments,
  }
}

export type ListState = ReturnType<typeof useListState>
