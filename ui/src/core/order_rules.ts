// When a premium top-up order may be shown as payable: the checks on a top-up answer and on a
// re-queried order, and the conditions under which its payment identifier is shown.
import { paymentIdentifier } from './format'
import { isRecord, type PremiumOrder } from './types'
import { isPremiumOrder, isSameAmount, isSameOrderSnapshot, parseUtcInstant } from './validators'

export type VerificationState = 'invalid' | 'checking' | 'verified'

export const TOP_UP_MISMATCH = '订单与本次确认条件不一致，请在原用途订单中核查，勿重复提交。'
export const ORDER_INCOMPLETE = '原订单信息不完整，请刷新列表。'
export const SNAPSHOT_MISMATCH = '订单快照不一致，请人工核账。'

/** A well-formed premium order that belongs to the signed-in user. */
export function isOwnPremiumOrder(order: unknown, sessionId: unknown): order is PremiumOrder {
  return isRecord(order) && isPremiumOrder(order) && order.uid === sessionId
}

/** Whether a top-up answer is the order just asked for: the typed amount, well-formed, the user's own. */
export function isAcceptedTopUp(answer: unknown, typedAmount: unknown, sessionId: unknown): answer is PremiumOrder {
  return isRecord(answer) && isSameAmount(answer.amount, typedAmount) && isOwnPremiumOrder(answer, sessionId)
}

/**
 * Whether a re-queried order may replace the one selected: well-formed, the same fixed fields,
 * and not gone back to PENDING after it had moved on.
 */
export function isAcceptedRequery(selected: PremiumOrder, answer: unknown): answer is PremiumOrder {
  if (!isRecord(answer) || !isPremiumOrder(answer) || !isSameOrderSnapshot(selected, answer)) return false
  return !(selected.status !== 'PENDING' && answer.status === 'PENDING')
}

export interface OrderViewInputs {
  healthy: boolean
  state: VerificationState
  order: PremiumOrder | null | undefined
  sessionId: unknown
}

/** The verified view: a healthy service, a verified state and the user's own well-formed order. */
export function isVerifiedView({ healthy, state, order, sessionId }: OrderViewInputs): boolean {
  return healthy && state === 'verified' && isOwnPremiumOrder(order, sessionId)
}

/**
 * The payment identifier to show, or null: only in the verified view, outside the
 * existing-positions-only mode, for a PENDING order without a hash inside its validity on the
 * service clock `now`.
 */
export function visiblePaymentIdentifier(inputs: OrderViewInputs & { existingPositionsOnly: boolean; now: number }): string | null {
  if (!isVerifiedView(inputs) || inputs.existingPositionsOnly) return null
  const order = inputs.order as PremiumOrder
  if (order.status !== 'PENDING') return null
  if (order.txHash !== undefined && order.txHash !== null && order.txHash !== '') return null
  const created = parseUtcInstant(order.createdAt)
  const expires = parseUtcInstant(order.expiresAt)
  if (!(created <= inputs.now) || !(expires > inputs.now)) return null
  return paymentIdentifier(order)
}
