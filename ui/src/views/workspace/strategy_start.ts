// The strategy dialog's state and operations: parameters and template, the preview held for one
// fingerprint, the start with its request number, and the pending start that is settled by asking
// about that number. It runs inside the workspace view and shares its dialog and its operation
// (busy flag, request number and texts).
import { computed, reactive, readonly, ref, watch, type ComputedRef, type Ref } from 'vue'
import { getStartRequest, previewStrategy, startStrategy, type StrategyPreview } from '../../api/strategy'
import type { AccountPair } from '../../api/trading'
import { insuranceWording } from '../../core/insurance_wording'
import {
  PENDING_UNSTORED,
  clearPending,
  isDefiniteRefusal,
  readPending,
  recoveryOutcome,
  storePending,
  type KeyValueStore,
} from '../../core/pending_start'
import { mayStart } from '../../core/strategy_preview'
import {
  defaultParameters,
  isPreviewableBody,
  strategyBody,
  strategyFingerprint,
  type StrategyParameters,
} from '../../core/strategy_request'
import { TEMPLATE_SAVED, loadTemplate, serialiseTemplate, templateKey } from '../../core/strategy_template'
import { statusLabel } from '../../core/status'
import type { DeskOperation } from './desk_operation'

export const INPUT_REFUSED = '手数上限为 1000，手数、止损和止盈最多两位小数。'
export const PARAMETERS_CHANGED = '参数已变更，请重新检查。'
export const START_STALE = '当前条件或预检已失效，请重新确认。'
export const START_UNCONFIRMED = '启动结果未确认。'
const TEMPLATE_UNSAVED = '无法保存本机参数模板。'

export type DialogName = 'wizard' | 'strategy' | 'confirm'

/** What the workspace view lends the strategy dialog. */
export interface WorkspaceLink {
  store: KeyValueStore
  userId: ComputedRef<number | null>
  pairs: ComputedRef<AccountPair[]>
  now: Readonly<Ref<number>>
  healthy: ComputedRef<boolean>
  existingPositionsOnly: ComputedRef<boolean>
  mayConfigure: ComputedRef<boolean>
  operation: DeskOperation
  openDialog(name: DialogName | null): void
  refresh(): void
}

function storedText(store: KeyValueStore, key: string): string | null {
  try {
    return store.getItem(key)
  } catch {
    return null
  }
}

export function useStrategyStart(link: WorkspaceLink) {
  const { operation } = link
  const parameters = reactive<StrategyParameters>(defaultParameters())
  const pairId = ref<number | null>(null)
  const insured = ref(true)
  const preview = ref<StrategyPreview | null>(null)
  const previewFingerprint = ref<string | null>(null)
  const templatePresent = ref(storedText(link.store, templateKey(link.userId.value)) !== null)
  const pendingNumber = ref<string | null>(readPending(link.store, link.userId.value))

  // A different user on the same view reads that user's own template and pending start.
  watch(link.userId, (user) => {
    templatePresent.value = storedText(link.store, templateKey(user)) !== null
    pendingNumber.value = readPending(link.store, user)
  })

  const chosenPair = computed(() => link.pairs.value.find((pair) => pair.id === pairId.value) ?? null)
  const body = computed(() => strategyBody(parameters, pairId.value, insured.value))
  const fingerprint = computed(() => strategyFingerprint(body.value, chosenPair.value))
  const pending = computed(() => pendingNumber.value !== null)
  const canStart = computed(() =>
    mayStart({
      mayConfigure: link.mayConfigure.value,
      pairStatus: chosenPair.value?.status,
      preview: preview.value,
      previewFingerprint: previewFingerprint.value,
      fingerprint: fingerprint.value,
      insured: insured.value,
      now: link.now.value,
      pending: pending.value,
    }),
  )

  function dropPreview() {
    preview.value = null
    previewFingerprint.value = null
  }

  watch(fingerprint, dropPreview)

  function configure(id: number) {
    link.openDialog('strategy')
    Object.assign(parameters, defaultParameters())
    insured.value = true
    pairId.value = id
  }

  /** One field of the form as typed; the dialog reports its edits here. */
  function setParameter<K extends keyof StrategyParameters>(field: K, value: StrategyParameters[K]) {
    parameters[field] = value
  }

  function setInsured(value: boolean) {
    insured.value = value
  }

  function saveTemplate() {
    operation.clearTexts()
    try {
      link.store.setItem(templateKey(link.userId.value), serialiseTemplate(parameters))
    } catch {
      operation.errorText.value = TEMPLATE_UNSAVED
      return
    }
    templatePresent.value = true
    operation.infoText.value = TEMPLATE_SAVED
  }

  function readTemplate() {
    operation.clearTexts()
    const result = loadTemplate(storedText(link.store, templateKey(link.userId.value)))
    if (!result.ok) {
      operation.errorText.value = result.error
      return
    }
    Object.assign(parameters, result.parameters)
    insured.value = true
  }

  function requestPreview() {
    return operation.run(async () => {
      dropPreview()
      const sent = { ...body.value }
      if (!link.mayConfigure.value || chosenPair.value?.status !== 'CONNECTED' || !isPreviewableBody(sent)) {
        throw new Error(INPUT_REFUSED)
      }
      const noted = fingerprint.value
      let answer: StrategyPreview
      try {
        answer = await previewStrategy(sent)
      } catch (failure) {
        throw insuranceWording(failure, sent.insured)
      }
      if (fingerprint.value !== noted) throw new Error(PARAMETERS_CHANGED)
      previewFingerprint.value = noted
      preview.value = answer
      operation.renewRequest()
    })
  }

  function start() {
    return operation.run(async () => {
      if (!canStart.value || !preview.value) throw new Error(START_STALE)
      const number = operation.requestId.value
      const sent = { ...body.value, previewId: preview.value.previewId, requestId: number }
      // Without the number kept on disk a start whose outcome stays unknown could not be settled
      // after a restart, so it is not sent at all.
      if (!storePending(link.store, link.userId.value, number)) throw new Error(PENDING_UNSTORED)
      pendingNumber.value = number
      try {
        const answer = await startStrategy(sent)
        if (answer.id === null || answer.status === null || answer.status === '') throw new Error(START_UNCONFIRMED)
        link.openDialog(null)
        operation.infoText.value = `策略 #${String(answer.id)} · ${statusLabel(answer.status)}，请核对实际成交。`
        link.refresh()
      } catch (failure) {
        dropPreview()
        if (isDefiniteRefusal(failure)) {
          clearPending(link.store, link.userId.value)
          pendingNumber.value = null
          throw insuranceWording(failure, sent.insured)
        }
        link.openDialog(null)
        throw failure
      }
    })
  }

  /** Whether the recovery query may run now: a start is pending and the service may be asked. */
  const mayRecover = computed(() => pending.value && link.healthy.value && !link.existingPositionsOnly.value)

  /** The recovery query is out now; the banner's button shows it turning only then. */
  const recovering = ref(false)

  function recover() {
    if (!mayRecover.value) return Promise.resolve()
    return operation.run(async () => {
      const number = pendingNumber.value
      if (number === null) return
      recovering.value = true
      let answer
      try {
        answer = await getStartRequest(number)
      } finally {
        recovering.value = false
      }
      const outcome = recoveryOutcome(answer)
      operation.infoText.value = outcome.text
      if (outcome.settled && pendingNumber.value === number) {
        clearPending(link.store, link.userId.value)
        pendingNumber.value = null
        link.refresh()
      }
    })
  }

  // One reactive record for the dialog to read; it changes the form only through the operations.
  return reactive({
    parameters: readonly(parameters),
    insured: readonly(insured),
    preview: readonly(preview),
    chosenPair,
    templatePresent: readonly(templatePresent),
    pending,
    mayRecover,
    recovering: readonly(recovering),
    canStart,
    configure,
    setParameter,
    setInsured,
    dropPreview,
    saveTemplate,
    readTemplate,
    requestPreview,
    start,
    recover,
  })
}

export type StrategyStart = ReturnType<typeof useStrategyStart>
