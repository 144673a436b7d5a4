import { describe, expect, it } from 'vitest'
import {
  LIST_SPECS,
  SECTION_TABS,
  beijingMonth,
  emptyRecordsFilters,
  filterRows,
  isListAnswer,
  listQuery,
  pageCount,
  rowKey,
} from '../src/core/account_lists'

describe('tabs and list specs', () => {
  it('lists every tab except the calendar and the self-check', () => {
    const tabs = Object.values(SECTION_TABS).flat().map((tab) => tab.id)
    expect(tabs.filter((tab) => !LIST_SPECS[tab])).toEqual(['calendar', 'diagnosis'])
  })
})

describe('isListAnswer', () => {
  it.each([
    ['items and an integer total', { items: [], total: 0 }, true],
    ['a total as text', { items: [], total: '3' }, false],
    ['a fractional total', { items: [], total: 1.5 }, false],
    ['no items', { total: 3 }, false],
    ['items that are no array', { items: {}, total: 0 }, false],
    ['an item that is no record', { items: [{ id: 1 }, 7], total: 2 }, false],
    ['a bare array', [], false],
    ['null', null, false],
  ])('accepts %s: %s', (_name, answer, expected) => {
    expect(isListAnswer(answer)).toBe(expected)
  })
})

describe('pageCount', () => {
  it.each([
    [0, 1],
    [20, 1],
    [21, 2],
    [41, 3],
  ])('%i rows make %i pages', (total, pages) => {
    expect(pageCount(total)).toBe(pages)
  })
})

describe('filterRows', () => {
  const rows = [
    { id: 1, account: 'SIM_A1', amount: '10' },
    { id: 2, account: 'SIM_B2', amount: '25', note: { text: 'hedge' } },
    { id: 3, account: null, amount: '7' },
  ]

  it.each([
    ['ignores letter case', 'sim_a', [1]],
    ['matches any field', '25', [2]],
    ['matches inside a nested record', 'HEDGE', [2]],
    ['matches the number of a field', '3', [3]],
    ['finds nothing', 'zzz', []],
    ['keeps every row for an empty filter', '   ', [1, 2, 3]],
  ])('%s', (_name, filter, ids) => {
    expect(filterRows(rows, filter).map((row) => row.id)).toEqual(ids)
  })
})

describe('rowKey', () => {
  it.each([
    [{ id: 5, orderNo: 'D-x' }, 'id:5'],
    [{ orderNo: 'D-x' }, 'no:D-x'],
    [{ title: 'a' }, 'at:4'],
  ])('keys %j', (row, key) => {
    expect(rowKey(row, 4)).toBe(key)
  })
})

describe('listQuery', () => {
  const filters = { ...emptyRecordsFilters(), from: '2026-01-01', ticket: '77' }

  it.each([
    ['the records filters on the records tab', 'records', { page: 2, size: 20, ...filters }],
    ['the premium purpose on the premium tab', 'premium', { page: 2, size: 20, purpose: 'PREMIUM' }],
    ['paging alone elsewhere', 'ledger', { page: 2, size: 20 }],
  ] as const)('sends %s', (_name, tab, query) => {
    expect(listQuery(tab, 2, filters)).toEqual(query)
  })
})

describe('beijingMonth', () => {
  it.each([
    ['the same month in the day', Date.UTC(2026, 0, 15, 4), '2026-01'],
    ['the next month eight hours early', Date.UTC(2026, 0, 31, 16), '2026-02'],
    ['the next year on New Year\'s Eve', Date.UTC(2025, 11, 31, 16, 30), '2026-01'],
  ])('gives %s', (_name, now, month) => {
    expect(beijingMonth(now)).toBe(month)
  })
})
