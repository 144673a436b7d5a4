// The account centre's action forms and the verification of premium orders. The form counter
// drops answers of forms that were closed or replaced; the verification counter drops re-queries
// that were superseded or invalidated when the service stopped being healthy.
import { computed, ref, shallowRef } from 'vue'
import { requestWithdrawal } from '../../api/assets'
import type { RequestBody } from '../../api/client'
import { errorMessageOf } from '../../api/errors'
import { appealClaim } from '../../api/insurance'
import { getPremiumOrder, registerPaymentSource, submitPaymentHash, topUpPremium, type PremiumOrder } from '../../api/payments'
import { newRequestId } from '../../api/request_id'
import type { SessionView } from '../../api/session'
import { bindInviteCode } from '../../api/team'
import {
  changePassword,
  confirmTotp,
  markRead,
  requestAddressChange,
  revokeDevice,
  setupTotp,
  type TotpSetup,
} from '../../api/users'
import { ACTION_FORMS, SUBMIT_FALLBACK, buildFormBody, classifyFailure, type ActionId } from '../../core/account_forms'
import type { AccountRow } from '../../core/account_lists'
import {
  ORDER_INCOMPLETE,
  SNAPSHOT_MISMATCH,
  TOP_UP_MISMATCH,
  hasPaymentHash,
  isAcceptedRequery,
  isAcceptedTopUp,
  isOwnPremiumOrder,
  isPastDeadline,
  nothingWithheld,
  type PaymentWithheld,
  type VerificationState,
} from '../../core/order_rules'
import type { ListState, Messages } from './list_state'

export const ACCEPTED = '服务端已受理，请在相应记录中核对结果。'

export interface FormHooks {
  session: () => SessionView | null
  healthy: () => boolean
  actionsDisabled: () => boolean
  refresh: () => void
  logout: () => void
}

/** Where each form posts; the top-up and the set-up answer with what the view shows next. */
const POSTS: Readonly<Record<Exclude<ActionId, 'premium' | 'setup'>, (body: RequestBody) => Promise<void>>> = {
  withdraw: requestWithdrawal,
  source: registerPaymentSource,
  hash: submitPaymentHash,
  bind: bindInviteCode,
  appeal: appealClaim,
  password: changePassword,
  address: requestAddressChange,
  confirm: confirmTotp,
  revoke: revokeDevice,
  read: markRead,
}

/** The id of the record a form acts on: the selected claim, order, message or device. */
function selectedId(row: AccountRow | null): number | null {
  if (!row) return null
  return 'id' in row.record ? row.record.id : null
}

/** The selected row as an order of the premium tab, which the order view shows. */
function premiumRow(order: PremiumOrder, like: AccountRow | null): AccountRow {
  return { tab: 'premium', record: order, fieldTexts: like?.fieldTexts ?? [] }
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

  /** The selected premium order, which the order view shows and verifies. */
  const order = computed(() => (lists.selected.value?.tab === 'premium' ? lists.selected.value.record : null))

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

  /** One field of the open form as typed; the form reports its edits here. */
  function setValue(key: string, value: string) {
    values.value = { ...values.value, [key]: value }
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
  function showOrder(shown: PremiumOrder, state: VerificationState) {
    lists.selected.value = premiumRow(shown, lists.selected.value)
    verification.value = state
    if (hasPaymentHash(shown)) withheld.value = { ...withheld.value, hashSeen: true }
  }

  /** The service clock moved: a deadline that has come keeps the code hidden until a re-query. */
  function noteClock(now: number) {
    if (verification.value !== 'verified' || withheld.value.deadlineSeen) return
    if (isPastDeadline(order.value, now)) withheld.value = { ...withheld.value, deadlineSeen: true }
  }

  async function submit(): Promise<void> {
    const current = action.value
    if (current === null || hooks.actionsDisabled()) return
    const ticket = formCounter
    const verifyTicket = verifyCounter
    const selected = lists.selected.value
    const built = buildFormBody(current, values.value, requestId.value, selectedId(selected))
    messages.error.value = ''
    if (!built.ok) {
      messages.error.value = built.error
      return
    }
    submitting.value = true
    try {
      let topUp: PremiumOrder | null = null
      let setup: TotpSetup | null = null
      if (current === 'premium') topUp = await topUpPremium(built.body)
      else if (current === 'setup') setup = await setupTotp(built.body)
      else await POSTS[current](built.body)
      if (ticket !== formCounter) return
      submitting.value = false
      if (setup) {
        openForm('confirm')
        totp.value = setup
        return
      }
      const session = hooks.session()
      const ownDevice = selected?.tab === 'devices' && selected.record.deviceId === session?.deviceId
      if (current === 'password' || (current === 'revoke' && ownDevice)) {
        clearForm()
        hooks.logout()
        return
      }
      clearForm()
      lists.forgetSelection()
      if (current === 'premium') {
        purpose.value = 'PREMIUM'
        if (!isAcceptedTopUp(topUp, built.body.amount, session?.id)) {
          messages.error.value = TOP_UP_MISMATCH
          hooks.refresh()
          return
        }
        // An answer that lands while the service is unhealthy, or after it was meanwhile, is
        // not verified: only a re-query can show its address and QR code.
        const verified = hooks.healthy() && verifyTicket === verifyCounter
        verifyCounter++
        withheld.value = nothingWithheld()
        showOrder(topUp, verified ? 'verified' : 'invalid')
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
    const selectedOrder = order.value
    if (!selectedOrder || !purpose.value) return
    const ticket = ++verifyCounter
    verification.value = 'checking'
    messages.error.value = ''
    messages.info.value = ''
    try {
      if (!isOwnPremiumOrder(selectedOrder, hooks.session()?.id) || selectedOrder.id === null) throw new Error(ORDER_INCOMPLETE)
      const answer = await getPremiumOrder(selectedOrder.id)
      if (ticket !== verifyCounter) return
      if (!isAcceptedRequery(selectedOrder, answer)) throw new Error(SNAPSHOT_MISMATCH)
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
    order,
    openForm,
    setValue,
    reset,
    invalidateVerification,
    noteClock,
    submit,
    requery,
    verifySelected,
  }
}

export type FormState = ReturnType<typeof useFormState>
