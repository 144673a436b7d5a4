// Formatters and builders that turn answers into what the views show. Pure functions.
import type { PremiumOrder } from '../api/payments'
import { isPremiumOrder } from './validators'

export const MISSING = '—'
export const ORDER_CHECK_FAILED = '模拟订单校验失败'

/**
 * The one rule for showing a value that may be missing or malformed: a text as it stands, a
 * finite number in its text form, and anything else (nothing, an empty text, a value of another
 * kind) as the fallback, which is "—" unless the view names its own.
 */
export function display(value: string | number | null | undefined, fallback = MISSING): string {
  if (typeof value === 'string') return value !== '' ? value : fallback
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return fallback
}

/** The text of a payment QR code for a verified premium order. */
export function paymentIdentifier(order: PremiumOrder): string {
  if (!isPremiumOrder(order)) throw new Error(ORDER_CHECK_FAILED)
  return `kelo-simulation:${order.purpose ?? ''}:${encodeURIComponent(order.orderNo ?? '')}:${order.address ?? ''}`
}

const MONEY = /^-?\d+(?:\.\d+)?$/

export function formatMoney(value: unknown, unit = 'USDT'): string {
  return typeof value === 'string' && MONEY.test(value) ? `${value} ${unit}` : MISSING
}

// Made on first use: building it loads the engine's locale and time-zone data, which the page
// would otherwise pay for before its first paint, where no time is shown.
let beijingTime: Intl.DateTimeFormat | undefined

export function formatBeijingTime(value: unknown): string {
  if (typeof value !== 'string') return MISSING
  const ms = Date.parse(value)
  if (!Number.isFinite(ms)) return MISSING
  beijingTime ??= new Intl.DateTimeFormat('zh-CN', {
    timeZone: 'Asia/Shanghai',
    dateStyle: 'medium',
    timeStyle: 'short',
  })
  return beijingTime.format(new Date(ms))
}

const pad = (n: number) => String(n).padStart(2, '0')

/** Time left until `deadline` as "D 天 HH:MM:SS", counted on the service clock `now`. */
export function formatCountdown(deadline: unknown, now: number): string {
  const target = typeof deadline === 'string' ? Date.parse(deadline) : Number.NaN
  const s = Math.ceil((target - now) / 1000)
  if (!Number.isFinite(s)) return '未确认'
  if (s <= 0) return '已到期'
  const days = Math.floor(s / 86400)
  return `${days} 天 ${pad(Math.floor(s / 3600) % 24)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`
}

/**
 * The cells of a calendar month with weeks beginning on Monday: null for each blank before the
 * first day, then "YYYY-MM-DD" for every day. An invalid month gives no cells.
 */
export function monthCells(month: unknown): (string | null)[] {
  if (typeof month !== 'string' || !/^\d{4}-(0[1-9]|1[0-2])$/.test(month)) return []
  const year = Number(month.slice(0, 4))
  const monthIndex = Number(month.slice(5, 7)) - 1
  const first = new Date(0)
  first.setUTCFullYear(year, monthIndex, 1)
  const blanks = (first.getUTCDay() + 6) % 7
  const last = new Date(0)
  last.setUTCFullYear(year, monthIndex + 1, 0)
  const days = last.getUTCDate()
  const cells: (string | null)[] = Array.from({ length: blanks }, () => null)
  for (let day = 1; day <= days; day++) cells.push(`${month}-${pad(day)}`)
  return cells
}
