// How the account centre shows one field of a row: in a table cell, shortened, and in the detail
// dialog, whole. The rows come read into their records, so a field holds a text, a number, a
// boolean or nothing; a value the service sent in another form arrives as nothing.
import { MISSING, display, formatBeijingTime, formatMoney } from './format'
import { statusLabel } from './status'

export type CellValue = string | number | boolean | null

const MONEY_KEYS = new Set(['amount', 'balance', 'paid', 'remaining', 'premium'])
const MONO_KEYS = new Set(['id', 'orderNo', 'deviceId', 'txHash'])
const LONGEST_CELL = 40

const PROSE_KEYS = new Set(['type', 'title', 'reason'])
// The balances a ledger row can belong to.
const ACCOUNT_LABELS: Readonly<Record<string, string>> = { PREMIUM: '保费余额', AVAILABLE: '可用余额' }
// Amounts and other quantities line up by their digits: right-aligned, in figures of one width.
const NUMERIC_KEYS = new Set([...MONEY_KEYS, 'pnl', 'lots', 'points'])

/** Whether a column holds amounts or quantities, which line up at the right. */
export function isNumericColumn(key: string): boolean {
  return NUMERIC_KEYS.has(key)
}

/** Whether a column holds running text that may wrap when the table runs out of width. */
export function isProseColumn(key: string): boolean {
  return PROSE_KEYS.has(key)
}

/** Whether a column shows identifiers in the monospace number style. */
export function isMonoColumn(key: string): boolean {
  return MONO_KEYS.has(key)
}

function isTimestampKey(key: string): boolean {
  return key.endsWith('At')
}

/** A long text kept recognisable in a narrow cell: its first 14 characters, "…" and its last 5. */
export function shorten(text: string): string {
  return text.length > LONGEST_CELL ? `${text.slice(0, 14)}…${text.slice(-5)}` : text
}

/** Which balance a ledger row shows; an account the page does not know is shown as it was sent. */
export function accountLabel(value: CellValue): string {
  const text = display(typeof value === 'boolean' ? null : value)
  return ACCOUNT_LABELS[text] ?? text
}

/**
 * The text of one table cell, by the first rule that applies; money is shown in the row's
 * `currency`, or in USDT when it has none.
 */
export function cellText(key: string, value: CellValue, currency: string | null = null): string {
  if (value === null || value === '') return MISSING
  if (isTimestampKey(key)) return formatBeijingTime(value)
  if (key === 'status' || key === 'insuranceStatus') return statusLabel(value)
  if (key === 'account') return accountLabel(value)
  if (key === 'pnl') return formatMoney(value, 'USD')
  if (MONEY_KEYS.has(key)) return formatMoney(value, currency ?? 'USDT')
  if (typeof value === 'boolean') return value ? '是' : '否'
  return shorten(display(value))
}

/** The value of one detail line: nothing shortened, a boolean as true or false. */
export function detailText(key: string, value: CellValue): string {
  if (value === null || value === '') return MISSING
  if (isTimestampKey(key)) return formatBeijingTime(value)
  if (key === 'status') return statusLabel(value)
  if (typeof value === 'boolean') return String(value)
  return display(value)
}
