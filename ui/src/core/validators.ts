// Checks the views apply before they send data and before they trust an answer. Pure functions.
import type { AuthChallenge, ServiceEnvironment } from '../api/auth'
import type { PremiumOrder } from '../api/payments'
import type { SessionView } from '../api/session'
import type { StrategyPreview } from '../api/strategy'

/** A positive decimal text: "0" or up to 18 integer digits without a leading 0, then up to `decimals` decimals. */
export function isDecimalAmount(value: unknown, decimals = 6): boolean {
  if (typeof value !== 'string') return false
  const fraction = decimals >= 1 ? `(?:\\.\\d{1,${Math.floor(decimals)}})?` : ''
  return new RegExp(`^(?:0|[1-9]\\d{0,17})${fraction}$`).test(value) && /[1-9]/.test(value)
}

const EVM_ADDRESS = /^0x[a-fA-F0-9]{40}$/

export function isEvmAddress(value: unknown): boolean {
  return typeof value === 'string' && EVM_ADDRESS.test(value) && !/^0x0{40}$/.test(value)
}

export function isPositiveId(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0
}

/** The simulation environment test, the same six conditions as the native gate. */
export function isSimulationEnvironment(environment: ServiceEnvironment | null | undefined): boolean {
  return (
    !!environment &&
    environment.status === 'UP' &&
    environment.version === '2.0.0' &&
    environment.environment === 'SIMULATION' &&
    environment.realFunds === false &&
    environment.liveTrading === false &&
    environment.payoutLimit === '0.000000'
  )
}

const UTC_INSTANT = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?Z$/

/**
 * Milliseconds of a strict UTC timestamp text, or NaN. The instant is rendered back and compared
 * to the second, so impossible dates such as 30 February are refused instead of rolled over.
 */
export function parseUtcInstant(value: unknown): number {
  if (typeof value !== 'string') return Number.NaN
  const match = UTC_INSTANT.exec(value)
  if (!match) return Number.NaN
  const millis = match[2] ? `.${match[2].slice(0, 3).padEnd(3, '0')}` : ''
  const ms = Date.parse(`${match[1]}${millis}Z`)
  if (!Number.isFinite(ms)) return Number.NaN
  return new Date(ms).toISOString().slice(0, 19) === value.slice(0, 19) ? ms : Number.NaN
}

/** Milliseconds of any date-and-time text the engine parses, or NaN. */
export function parseInstant(value: unknown): number {
  return typeof value === 'string' ? Date.parse(value) : Number.NaN
}

const ACCOUNT_ALIAS = /^SIM_[A-Z0-9_]{1,24}$/
const SYMBOL = /^[A-Za-z0-9._+-]{1,24}$/

export function isValidPair(accountA: unknown, accountB: unknown, symbol: unknown): boolean {
  return (
    typeof accountA === 'string' &&
    typeof accountB === 'string' &&
    typeof symbol === 'string' &&
    ACCOUNT_ALIAS.test(accountA) &&
    ACCOUNT_ALIAS.test(accountB) &&
    accountA !== accountB &&
    SYMBOL.test(symbol)
  )
}

const MAX_GROUP_COUNT = 2147483647

function integerDigits(value: string): number {
  return value.split('.')[0].length
}

export function isValidStrategyInput(lots: unknown, stopLoss: unknown, takeProfit: unknown, groupCount: unknown): boolean {
  const priceOk = (value: unknown) => isDecimalAmount(value, 2) && integerDigits(value as string) <= 8
  return (
    isDecimalAmount(lots, 2) &&
    Number(lots) <= 1000 &&
    priceOk(stopLoss) &&
    priceOk(takeProfit) &&
    typeof groupCount === 'number' &&
    Number.isSafeInteger(groupCount) &&
    groupCount >= 1 &&
    groupCount <= MAX_GROUP_COUNT
  )
}

/** A challenge that names the number an attempt has to quote. */
export type QuotableChallenge = AuthChallenge & { challengeId: string | number }

export function isAuthChallenge(value: AuthChallenge | null | undefined): value is QuotableChallenge {
  return !!value && value.challengeId !== null
}

/** Whether a stored session is the one the service and this device know. */
export function isSameSession(stored: SessionView | null | undefined, current: SessionView | null | undefined, deviceId: unknown): boolean {
  if (!stored || !current) return false
  if (stored.id === null || stored.id !== current.id) return false
  if (stored.username !== current.username) return false
  if (typeof deviceId !== 'string' || deviceId === '') return false
  if (stored.deviceId !== deviceId || current.deviceId !== deviceId) return false
  const storedAt = parseInstant(stored.expiresAt)
  const currentAt = parseInstant(current.expiresAt)
  return Number.isFinite(storedAt) && storedAt === currentAt
}

/** The token contract of USD₮0 on Arbitrum One, the only one premium orders may name. */
export const PREMIUM_CONTRACT = '0xfd086bc7cd5c481dcc9c85ebe478a1c0b69fcbb9'
export const PREMIUM_NETWORK = 42161
export const PREMIUM_DECIMALS = 6
const ORDER_STATUSES = new Set(['PENDING', 'CONFIRMING', 'PAID', 'APPLIED', 'EXPIRED', 'REVIEW', 'FAILED'])
const ORDER_NUMBER = /^D-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/

export function isPremiumOrder(order: PremiumOrder | null | undefined): boolean {
  if (!order || order.purpose !== 'PREMIUM') return false
  if (!isPositiveId(order.id) || !isPositiveId(order.uid) || !isPositiveId(order.addressVersion)) return false
  if (order.network !== PREMIUM_NETWORK || order.decimals !== PREMIUM_DECIMALS) return false
  if (!isDecimalAmount(order.amount, 6)) return false
  if (!isEvmAddress(order.address) || !isEvmAddress(order.contract)) return false
  const contract = (order.contract ?? '').toLowerCase()
  if (contract !== PREMIUM_CONTRACT) return false
  if ((order.address ?? '').toLowerCase() === contract) return false
  const created = parseUtcInstant(order.createdAt)
  const expires = parseUtcInstant(order.expiresAt)
  if (!Number.isFinite(created) || !Number.isFinite(expires) || !(expires > created)) return false
  if (typeof order.status !== 'string' || !ORDER_STATUSES.has(order.status)) return false
  return typeof order.orderNo === 'string' && ORDER_NUMBER.test(order.orderNo)
}

const SNAPSHOT_FIELDS = [
  'id', 'uid', 'purpose', 'orderNo', 'address', 'amount', 'contract',
  'addressVersion', 'network', 'decimals', 'createdAt', 'expiresAt',
] as const

/** Whether two answers describe the same order; only its status, hash and reason may move. */
export function isSameOrderSnapshot(a: PremiumOrder | null | undefined, b: PremiumOrder | null | undefined): boolean {
  if (!a || !b) return false
  return SNAPSHOT_FIELDS.every((field) => a[field] === b[field])
}

function normaliseAmount(value: string): string {
  if (!value.includes('.')) return value
  return value.replace(/0+$/, '').replace(/\.$/, '')
}

export function isSameAmount(a: unknown, b: unknown): boolean {
  return isDecimalAmount(a, 6) && isDecimalAmount(b, 6) && normaliseAmount(a as string) === normaliseAmount(b as string)
}

function isFilled(value: string | number | null): boolean {
  return value !== null && value !== ''
}

/** Whether a strategy preview may be confirmed at `now` (milliseconds on the service clock). */
export function isUsablePreview(preview: StrategyPreview | null | undefined, insured: boolean, now: number): boolean {
  if (!preview || preview.allowed !== true) return false
  if (![preview.previewId, preview.marginA, preview.marginB, preview.stopConditions].every(isFilled)) return false
  const expires = parseInstant(preview.expiresAt)
  if (!Number.isFinite(expires) || !(expires > now)) return false
  if (insured) return isFilled(preview.terms) && isDecimalAmount(preview.coverage) && isDecimalAmount(preview.premium)
  return typeof preview.premium === 'string' && /^0(?:\.0+)?$/.test(preview.premium)
}
