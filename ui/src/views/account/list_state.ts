// The account centre's list state: the open tab, its page of rows, the records filters, the
// calendar, the team overview, the selected row and a claim's instalments. A counter guards each
// kind of request so that an answer to a superseded one never lands.
import { ref, shallowRef, type Ref } from 'vue'
import { callService } from '../../core/command_client'
import { errorMessageOf } from '../../core/errors'
import { listItems } from '../../core/format'
import {
  LIST_SPECS,
  PAGE_SIZE,
  pageCount,
  beijingMonth,
  emptyRecordsFilters,
  isAccountSection,
  isCalendarMonth,
  isListAnswer,
  listQuery,
  tabsOf,
  type AccountSectionId,
  type RecordsFilters,
  type Row,
  type TabId,
} from '../../core/account_lists'
import { isRecord } from '../../core/types'
import { CLAIM_ID_MISSING, LIST_MALFORMED, LOAD_FALLBACK, MONTH_REQUIRED } from './account_props'

export interface Messages {
  error: Ref<string>
  info: Ref<string>
}

export function useListState(messages: Messages, initialNow: number) {
  const section = ref<AccountSectionId>('records')
  const tab = ref<TabId>('records')
  const rows = shallowRef<Row[]>([])
  const page = ref(1)
  const total = ref(0)
  const loading = ref(false)
  const pageFilter = ref('')
  // What the records filter form holds as it is typed, and what "筛选" last applied: every load,
  // page turns included, sends the applied filters, so that all pages answer the same query.
  const draftFilters = ref<RecordsFilters>(emptyRecordsFilters())
  const filters = ref<RecordsFilters>(emptyRecordsFilters())
  const calendarMonth = ref(beijingMonth(initialNow))
  const calendar = shallowRef<Map<string, unknown>>(new Map())
  const team = shallowRef<Record<string, unknown> | null>(null)
  const selected = shallowRef<Row | null>(null)
  const instalments = shallowRef<Row[]>([])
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
    rows.value = []
    total.value = 0
    calendar.value = new Map()
    const current = tab.value
    try {
      if (current === 'calendar') {
        if (!isCalendarMonth(calendarMonth.value)) throw new Error(MONTH_REQUIRED)
        const answer = await callService('/trading/calendar', 'GET', { query: { month: calendarMonth.value } })
        if (ticket !== listCounter) return
        const days = new Map<string, unknown>()
        for (const entry of listItems(answer)) {
          if (isRecord(entry) && entry.day !== undefined && entry.day !== null) days.set(String(entry.day), entry.pnl)
        }
        calendar.value = days
      }
      const spec = LIST_SPECS[current]
      if (spec) {
        const answer = await callService(spec.endpoint, 'GET', { query: listQuery(current, page.value, filters.value) })
        if (ticket !== listCounter) return
        if (!isListAnswer(answer)) throw new Error(LIST_MALFORMED)
        rows.value = answer.items
        total.value = answer.total
      }
      if (ticket === listCounter && section.value === 'team') {
        const overview = await callService('/team/overview')
        if (ticket === listCounter) team.value = isRecord(overview) ? overview : null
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
    draftFilters.value = emptyRecordsFilters()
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
  function applyFilters() {
    filters.value = { ...draftFilters.value }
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

  function select(row: Row) {
    selectionCounter++
    selected.value = row
    messages.info.value = ''
    instalmentTotal.value = 0
  }

  /** One page of the selected claim's instalments, kept only while the same selection stands. */
  async function loadInstalments(target: number): Promise<void> {
    const claim = selected.value
    if (!claim) return
    const ticket = ++selectionCounter
    // Without the claim's number the service can only refuse the query, so none is sent.
    if (claim.id === undefined || claim.id === null || claim.id === '') {
      instalmentProblem.value = CLAIM_ID_MISSING
      return
    }
    try {
      const answer = await callService('/insurance/installments', 'GET', {
        query: { claimId: String(claim.id), page: target, size: PAGE_SIZE },
      })
      if (ticket !== selectionCounter) return
      if (!isListAnswer(answer)) throw new Error(LIST_MALFORMED)
      instalments.value = answer.items
      instalmentTotal.value = answer.total
      instalmentPage.value = target
    } catch (failure) {
      if (ticket === selectionCounter) messages.error.value = errorMessageOf(failure, LOAD_FALLBACK)
    }
  }

  return {
    section,
    tab,
    rows,
    page,
    total,
    loading,
    pageFilter,
    draftFilters,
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
