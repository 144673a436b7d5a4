// What every operation of the desk shares: the busy flag that makes them one at a time, the error
// and info texts they leave, and the request number of the dialog's next submission, so that
// pressing a button again after a failure repeats the same request.
import { ref } from 'vue'
import { newRequestId } from '../../api/request_id'
import { operationFailureText } from '../../core/operation_failure'

export function useDeskOperation() {
  const busy = ref(false)
  const errorText = ref('')
  const infoText = ref('')
  const requestId = ref(newRequestId())

  /** Clears both texts. */
  function clearTexts() {
    errorText.value = ''
    infoText.value = ''
  }

  /** Draws a fresh request number: the next submission is a new request. */
  function renewRequest() {
    requestId.value = newRequestId()
  }

  /**
   * Runs one operation unless another runs: its failure is shown as its message, a bare text as
   * it stands, or a fixed sentence when it carries no text.
   */
  async function run(work: () => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    clearTexts()
    try {
      await work()
    } catch (failure) {
      errorText.value = operationFailureText(failure)
    } finally {
      busy.value = false
    }
  }

  return { busy, errorText, infoText, requestId, clearTexts, renewRequest, run }
}

export type DeskOperation = ReturnType<typeof useDeskOperation>
