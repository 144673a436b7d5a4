// How a preview or start refused for insurance reasons is worded: the service's sentence and the
// advice to retry or to switch the insurance off and check again.
import { ApiError } from '../api/errors'

const INSURANCE_WORDS = ['投保', '保费', '保险', '保障条款']
const ADVICE = '请重试，或主动取消投保后重新核对。'

export function insuranceWording(failure: unknown, insured: boolean): unknown {
  if (!insured || !(failure instanceof ApiError)) return failure
  if (failure.status !== 400 && failure.status !== 409) return failure
  if (!INSURANCE_WORDS.some((word) => failure.message.includes(word))) return failure
  return new ApiError(`${failure.message} ${ADVICE}`, failure.status)
}
