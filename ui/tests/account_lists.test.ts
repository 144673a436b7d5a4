import { describe, expect, it } from 'vitest'
import { getLedger, getWithdrawals } from '../src/api/assets'
import { getMessages } from '../src/api/users'
import { pageQuery, parseListPage } from '../src/api/lists'
import {
  LIST_SPECS,
  SECTION_TABS,
  beijingMonth,
  detailLines,
  filterLines,
  isListTab,
  pageCount,
  rowKey,
  tableLine,
} from '../src/core/account_lists'
import { native } from './harness'

describe('tabs and list specs', () => {
  it('lists every tab except the calendar and the self-check', () => {
    const tabs = Object.values(SECTION_TABS).flat().map((tab) => tab.id)
    expect(tabs.filter((tab) => !isListTab(tab))).toEqual(['calendar', 'diagnosis'])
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

describe('filterLines', () => {
  const page = parseListPage(
    {
      items: [
        { id: 1, account: 'SIM_A1', amount: '10' },
        { id: 2, account: 'SIM_B2', amount: '25', note: { text: 'hedge' } },
        { id: 3, account: null, amount: '7' },
      ],
      total: 3,
    },
    (entry) => entry.id,
  )
  const lines = page.entries.map((entry, index) => ({ key: String(index), cells: [], row: entry }))

  it.each([
    ['ignores letter case', 'sim_a', [1]],
    ['matches any field', '25', [2]],
    ['matches inside a nested record', 'HEDGE', [2]],
    ['matches the number of a field', '3', [3]],
    ['finds nothing', 'zzz', []],
    ['keeps every row for an empty filter', '   ', [1, 2, 3]],
  ])('%s', (_name, filter, ids) => {
    expect(filterLines(lines, filter).map((line) => line.row.record)).toEqual(ids)
  })
})

describe('rowKey', () => {
  it.each([
    [{ id: 5, orderNo: 'D-x' }, 'id:5'],
    [{ id: null, orderNo: 'D-x' }, 'no:D-x'],
    [{ title: 'a' }, 'at:4'],
  ])('keys %j', (row, key) => {
    expect(rowKey(row, 4)).toBe(key)
  })
})

describe('table and detail lines', () => {
  const HASH = '0x' + '9'.repeat(64)

  it('makes each cell by the table rules, in the row currency, with the tones of status codes', async () => {
    native().service['GET /assets/ledger?page=1&size=20'] = () => ({
      items: [{ type: { kind: 'FEE' }, amount: '-1.5', currency: 'USD', account: 'PREMIUM', balance: '98.5', createdAt: '2026-01-01T16:00:00Z' }],
      total: 1,
    })
    native().service['GET /assets/withdrawals?page=1&size=20'] = () => ({
      items: [{ id: 4, amount: '3', address: ['0x1'], status: 'PAID', txHash: HASH, createdAt: 'bad' }],
      total: 1,
    })
    const [ledger] = (await getLedger(pageQuery(1))).entries
    const [withdrawal] = (await getWithdrawals(pageQuery(1))).entries
    const texts = (line: ReturnType<typeof tableLine>) => line.cells.map((cell) => cell.text)
    expect(texts(tableLine(LIST_SPECS.ledger, ledger.record, 0, ledger))).toEqual(['—', '-1.5 USD', 'USD', '保费余额', '98.5 USD', '2026年1月2日 00:00'])
    const line = tableLine(LIST_SPECS.withdrawals, withdrawal.record, 0, withdrawal)
    expect(line.key).toBe('id:4')
    expect(texts(line)).toEqual(['4', '3 USDT', '—', '已到账', `${HASH.slice(0, 14)}…${HASH.slice(-5)}`, '—', '—'])
    expect(line.cells[3].tone).toBe('positive')
    expect(line.row).toBe(withdrawal)
  })

  it('shows a row whole in its detail, a boolean as true or false', async () => {
    native().service['GET /users/messages?page=1&size=20'] = () => ({
      items: [{ id: 8, title: '欢迎', type: 'NOTICE', read: false, createdAt: '2026-01-01T16:00:00Z' }],
      total: 1,
    })
    native().service['GET /assets/withdrawals?page=1&size=20'] = () => ({ items: [{ id: 4, txHash: HASH, status: 'REVOKED' }], total: 1 })
    const [message] = (await getMessages(pageQuery(1))).entries
    const [withdrawal] = (await getWithdrawals(pageQuery(1))).entries
    expect(detailLines({ tab: 'messages', ...message })).toEqual([
      { label: '标题', text: '欢迎' },
      { label: '类型', text: 'NOTICE' },
      { label: '已读', text: 'false' },
      { label: '接收时间', text: '2026年1月2日 00:00' },
    ])
    expect(detailLines({ tab: 'withdrawals', ...withdrawal }).map((line) => line.text)).toEqual(['4', '—', '—', '已撤销', HASH, '—', '—'])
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
