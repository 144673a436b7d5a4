// A strategy start whose outcome is not known yet. Its request number is kept per user in local
// storage until the service reports the request finished, and the start is settled by asking about
// that number, never by sending it again.
import { ApiError } from '../api/errors'
import type { StartRequestStatus } from '../api/strategy'
import { statusLabel } from './status'

/** The part of the web view's local storage these rules use; tests pass a map. */
export interface KeyValueStore {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

export const PENDING_BANNER = '启动结果待核对，禁止重复提交。'
export const PENDING_UNSTORED = '无法在本机记录启动请求号，未发送启动。'
export const RECOVERY_PENDING = '正在等待执行回报，可停止后续开仓。'
const FAILED_WITHOUT_REASON = '启动未完成'
const INSURANCE_PAUSED = '投保业务已暂停，本机未受理开仓'
const INSURANCE_ADVICE = '请重试，或主动取消投保后重新核对。'
const RECONFIGURE_ADVICE = '请重新配置并确认。'

export function pendingKey(userId: unknown): string {
  return `kelo-pending-${String(userId)}`
}

/** The stored pending number, or null when none is stored or storage cannot be read. */
export function readPending(store: KeyValueStore, userId: unknown): string | null {
  try {
    const value = store.getItem(pendingKey(userId))
    return value ? value : null
  } catch {
    return null
  }
}

/** Stores the pending number; false when storage refused it, so the start must not be sent. */
export function storePending(store: KeyValueStore, userId: unknown, requestId: string): boolean {
  try {
    store.setItem(pendingKey(userId), requestId)
    return store.getItem(pendingKey(userId)) === requestId
  } catch {
    return false
  }
}

export function clearPending(store: KeyValueStore, userId: unknown): void {
  try {
    store.removeItem(pendingKey(userId))
  } catch {
    // Nothing was stored that could be removed; the number is forgotten in memory all the same.
  }
}

/** A start the service definitely refused: an `ApiError` with a status below 500. */
export function isDefiniteRefusal(failure: unknown): boolean {
  return failure instanceof ApiError && typeof failure.status === 'number' && failure.status < 500
}

/** Joins a sentence and the full stop without doubling one the sentence already ends with. */
function sentence(text: string): string {
  return text.endsWith('。') ? text : `${text}。`
}

export interface RecoveryOutcome {
  text: string
  /** The request has finished: the pending number is cleared and the desk refreshed. */
  settled: boolean
}

/** What the answer of GET "/trading/requests/{n}" tells the user, and whether it settles the start. */
export function recoveryOutcome(answer: StartRequestStatus | null): RecoveryOutcome {
  const status = answer?.status ?? null
  const reason = answer?.reason ?? ''
  if (status === 'FAILED') {
    const shown = reason || FAILED_WITHOUT_REASON
    const advice = shown.replace(/。$/, '') === INSURANCE_PAUSED ? INSURANCE_ADVICE : RECONFIGURE_ADVICE
    return { text: sentence(shown) + advice, settled: true }
  }
  if (status === 'PENDING') return { text: RECOVERY_PENDING, settled: false }
  const text = reason ? `启动请求：${statusLabel(status)} ${reason}` : `启动请求：${statusLabel(status)}`
  return { text, settled: status === 'SUCCEEDED' }
}
