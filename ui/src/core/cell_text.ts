// How the account centre shows one field of a row: in a table cell, shortened, and in the detail
// dialog, whole.
import { MISSING, formatBeijingTime, formatMoney } from './format'
import { statusLabel } from './status'
import { isRecord } from './types'

const MONEY_KEYS = new Set(['amount', 'balance', 'paid', 'remaining', 'premium'])
const MONO_KEYS = new Set(['id', 'orderNo', 'deviceId', 'txHash'])
const LONGEST_CELL = 40

const PROSE_KEYS = new Set(['type', 'title', 'reason'])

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

/** The text of one table cell, by the first rule that applies. */
export function cellText(key: string, row: Record<string, unknown>): string {
  const value = row[key]
  if (value === undefined || value === null || value === '') return MISSING
  if (isTimestampKey(key)) return formatBeijingTime(value)
  if (key === 'status' || key === 'insuranceStatus') return statusLabel(value)
  if (key === 'pnl') return formatMoney(value, 'USD')
  if (MONEY_KEYS.has(key)) {
    const currency = typeof row.currency === 'string' && row.currency !== '' ? row.currency : 'USDT'
    return formatMoney(value, currency)
  }
  if (typeof value === 'boolean') return value ? '是' : '否'
  if (isRecord(value) || Array.isArray(value)) return MISSING
  return shorten(String(value))
}

/** The value of one detail line: nothing shortened, a boolean as true or false. */
export function detailText(key: string, value: unknown): string {
  if (value === undefined || value === null || value === '') return MISSING
  if (isTimestampKey(key)) return formatBeijingTime(value)
  if (key === 'status') return statusLabel(value)
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return MISSING
    }
  }
  return String(value)
}
