// When a premium top-up order may be shown as payable: the checks on a top-up answer and on a
// re-queried order, and the conditions under which its payment identifier is shown.
import type { PremiumOrder } from '../api/payments'
import { paymentIdentifier } from './format'
import { isPremiumOrder, isSameAmount, isSameOrderSnapshot, parseUtcInstant } from './validators'

export type VerificationState = 'invalid' | 'checking' | 'verified'

export const TOP_UP_MISMATCH = '订单与本次确认条件不一致，请在原用途订单中核查，勿重复提交。'
export const ORDER_INCOMPLETE = '原订单信息不完整，请刷新列表。'
export const SNAPSHOT_MISMATCH = '订单快照不一致，请人工核账。'

/** A well-formed premium order that belongs to the signed-in user. */
export function isOwnPremiumOrder(order: PremiumOrder | null | undefined, sessionId: number | null | undefined): order is PremiumOrder {
  return !!order && isPremiumOrder(order) && order.uid === sessionId
}

/** Whether a top-up answer is the order just asked for: the typed amount, well-formed, the user's own. */
export function isAcceptedTopUp(
  answer: PremiumOrder | null,
  typedAmount: unknown,
  sessionId: number | null | undefined,
): answer is PremiumOrder {
  return !!answer && isSameAmount(answer.amount, typedAmount) && isOwnPremiumOrder(answer, sessionId)
}

/**
 * Whether a re-queried order may replace the one selected: well-formed, the same fixed fields,
 * and not gone back to PENDING after it had moved on.
 */
export function isAcceptedRequery(selected: PremiumOrder, answer: PremiumOrder | null): answer is PremiumOrder {
  if (!answer || !isPremiumOrder(answer) || !isSameOrderSnapshot(selected, answer)) return false
  return !(selected.status !== 'PENDING' && answer.status === 'PENDING')
}

export interface OrderViewInputs {
  healthy: boolean
  state: VerificationState
  order: PremiumOrder | null | undefined
  sessionId: number | null | undefined
}

/** The verified view: a healthy service, a verified state and the user's own well-formed order. */
export function isVerifiedView({ healthy, state, order, sessionId }: OrderViewInputs): boolean {
  return healthy && state === 'verified' && isOwnPremiumOrder(order, sessionId)
}

/**
 * What the order view has seen of the selected order that keeps its payment identifier hidden
 * even when a later answer or the clock would allow it again: a payment hash (kept until the
 * order is selected anew, since an answer that lacks a hash it had is no reason to pay), and a
 * passed deadline (kept until a re-query verifies the order afresh, so that a clock that moves
 * back does not bring the code back by itself).
 */
export interface PaymentWithheld {
  hashSeen: boolean
  deadlineSeen: boolean
}

export function nothingWithheld(): PaymentWithheld {
  return { hashSeen: false, deadlineSeen: false }
}

export function hasPaymentHash(order: PremiumOrder | null | undefined): boolean {
  return !!order && order.txHash !== null && order.txHash !== ''
}

/** Whether the order's deadline has come on the service clock `now`. */
export function isPastDeadline(order: PremiumOrder | null | undefined, now: number): boolean {
  return !!order && parseUtcInstant(order.expiresAt) <= now
}

/**
 * The payment identifier to show, or null: only in the verified view, outside the
 * existing-positions-only mode, for a PENDING order without a hash inside its validity on the
 * service clock `now`, and while nothing seen of the order withholds it.
 */
export function visiblePaymentIdentifier(
  inputs: OrderViewInputs & { existingPositionsOnly: boolean; now: number; withheld: PaymentWithheld },
): string | null {
  const order = inputs.order
  if (!order || !isVerifiedView(inputs) || inputs.existingPositionsOnly) return null
  if (inputs.withheld.hashSeen || inputs.withheld.deadlineSeen) return null
  if (order.status !== 'PENDING') return null
  if (hasPaymentHash(order)) return null
  const created = parseUtcInstant(order.createdAt)
  const expires = parseUtcInstant(order.expiresAt)
  if (!(created <= inputs.now) || !(expires > inputs.now)) return null
  return paymentIdentifier(order)
}
