// The account centre's action forms and the verification of premium orders. The form counter
// drops answers of forms that were closed or replaced; the verification counter drops re-queries
// that were superseded or invalidated when the service stopped being healthy.
import { ref, shallowRef } from 'vue'
import { callService } from '../../core/command_client'
import { errorMessageOf } from '../../core/errors'
import { newRequestId } from '../../core/request_id'
import { ACTION_FORMS, SUBMIT_FALLBACK, buildFormBody, classifyFailure, type ActionId } from '../../core/account_forms'
import {
  ORDER_INCOMPLETE,
  SNAPSHOT_MISMATCH,
  TOP_UP_MISMATCH,
  isAcceptedRequery,
  isAcceptedTopUp,
  hasPaymentHash,
  isOwnPremiumOrder,
  isPastDeadline,
  nothingWithheld,
  type PaymentWithheld,
  type VerificationState,
} from '../../core/order_rules'
import { isRecord, type PremiumOrder, type SessionView } from '../../core/types'
import { ACCEPTED } from './account_props'
import type { ListState, Messages } from './list_state'

export interface TotpSetup {
  otpauthUri: string
  secret: string
}

export interface FormHooks {
  session: () => SessionView | null
  healthy: () => boolean
  actionsDisabled: () => boolean
  refresh: () => void
  logout: () => void
}

function totpSetupOf(answer: unknown): TotpSetup {
  const record = isRecord(answer) ? answer : {}
  return {
    otpauthUri: typeof record.otpauthUri === 'string' ? record.otpauthUri : '',
    secret: typeof record.secret === 'string' ? record.secret : '',
  }
}

export function useFormState(messages: Messages, lists: ListState, hooks: FormHooks) {
  const action = ref<ActionId | null>(null)
  const values = ref<Record<string, string>>({})
  const totp = shallowRef<TotpSetup | null>(null)
  const retry = ref(false)
  const requestId = ref(newRequestId())
  const submitting = ref(false)
  const purpose = ref<'' | 'PREMIUM'>('')
  const verification = ref<VerificationState>('invalid')
  const withheld = ref<PaymentWithheld>(nothingWithheld())
  let formCounter = 0
  let verifyCounter = 0

  function clearForm() {
    action.value = null
    values.value = {}
    totp.value = null
    retry.value = false
  }

  function openForm(next: ActionId) {
    formCounter++
    submitting.value = false
    values.value = Object.fromEntries(ACTION_FORMS[next].fields.map((field) => [field.key, '']))
    totp.value = null
    retry.value = false
    messages.error.value = ''
    action.value = next
    requestId.value = newRequestId()
    messages.info.value = ''
  }

  /** Ends every form and verification: late answers of either are dropped from here on. */
  function reset() {
    formCounter++
    verifyCounter++
    submitting.value = false
    verification.value = 'invalid'
    withheld.value = nothingWithheld()
    purpose.value = ''
    clearForm()
  }

  // A loss of health also advances the counter while no purpose is set yet, so that a top-up
  // whose answer is still out cannot be taken as verified when it lands.
  function invalidateVerification() {
    verifyCounter++
    if (purpose.value) verification.value = 'invalid'
  }

  /** Keeps an order in the view, remembering a payment hash it carried. */
  function showOrder(order: PremiumOrder, state: VerificationState) {
    lists.selected.value = order as Record<string, unknown>
    verification.value = state
    if (hasPaymentHash(order)) withheld.value = { ...withheld.value, hashSeen: true }
  }

  /** The service clock moved: a deadline that has come keeps the code hidden until a re-query. */
  function noteClock(now: number) {
    if (verification.value !== 'verified' || withheld.value.deadlineSeen) return
    if (isPastDeadline(lists.selected.value as PremiumOrder | null, now)) {
      withheld.value = { ...withheld.value, deadlineSeen: true }
    }
  }

  async function submit(): Promise<void> {
    const current = action.value
    if (current === null || hooks.actionsDisabled()) return
    const ticket = formCounter
    const verifyTicket = verifyCounter
    const selected = lists.selected.value
    const built = buildFormBody(current, values.value, requestId.value, selected?.id)
    messages.error.value = ''
    if (!built.ok) {
      messages.error.value = built.error
      return
    }
    submitting.value = true
    try {
      const answer = await callService(ACTION_FORMS[current].endpoint, 'POST', { body: built.body })
      if (ticket !== formCounter) return
      submitting.value = false
      if (current === 'setup') {
        openForm('confirm')
        totp.value = totpSetupOf(answer)
        return
      }
      const session = hooks.session()
      if (current === 'password' || (current === 'revoke' && selected?.deviceId === session?.deviceId)) {
        clearForm()
        hooks.logout()
        return
      }
      clearForm()
      lists.forgetSelection()
      if (current === 'premium') {
        purpose.value = 'PREMIUM'
        if (!isAcceptedTopUp(answer, built.body.amount, session?.id)) {
          messages.error.value = TOP_UP_MISMATCH
          hooks.refresh()
          return
        }
        // An answer that lands while the service is unhealthy, or after it was meanwhile, is
        // not verified: only a re-query can show its address and QR code.
        const verified = hooks.healthy() && verifyTicket === verifyCounter
        verifyCounter++
        withheld.value = nothingWithheld()
        showOrder(answer, verified ? 'verified' : 'invalid')
      }
      messages.info.value = ACCEPTED
      hooks.refresh()
      void lists.load(false)
    } catch (failure) {
      if (ticket !== formCounter) return
      const outcome = classifyFailure(failure)
      messages.error.value = outcome.message
      if (outcome.unknown) {
        retry.value = true
      } else {
        // A refusal settles the earlier attempt too: the values may change and a new number
        // keeps the next attempt apart from it.
        retry.value = false
        requestId.value = newRequestId()
      }
    } finally {
      if (ticket === formCounter) submitting.value = false
    }
  }

  /** Fetches the selected order again and keeps it only if its fixed fields are unchanged. */
  async function requery(): Promise<void> {
    const order = lists.selected.value as PremiumOrder | null
    if (!order || !purpose.value) return
    const ticket = ++verifyCounter
    verification.value = 'checking'
    messages.error.value = ''
    messages.info.value = ''
    try {
      if (!isOwnPremiumOrder(order, hooks.session()?.id)) throw new Error(ORDER_INCOMPLETE)
      const answer = await callService(`/payments/orders/${order.id as number}`)
      if (ticket !== verifyCounter) return
      if (!isAcceptedRequery(order, answer)) throw new Error(SNAPSHOT_MISMATCH)
      withheld.value = { ...withheld.value, deadlineSeen: false }
      showOrder(answer, 'verified')
    } catch (failure) {
      if (ticket !== verifyCounter) return
      verification.value = 'invalid'
      messages.error.value = errorMessageOf(failure, SUBMIT_FALLBACK)
    }
  }

  /** Selecting a premium order starts its verification afresh. */
  function verifySelected() {
    withheld.value = nothingWithheld()
    purpose.value = 'PREMIUM'
    void requery()
  }

  return {
    action,
    values,
    totp,
    retry,
    requestId,
    submitting,
    purpose,
    verification,
    withheld,
    openForm,
    reset,
    invalidateVerification,
    noteClock,
    submit,
    requery,
    verifySelected,
  }
}

export type FormState = ReturnType<typeof useFormState>
