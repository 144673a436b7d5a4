// The text a failed workspace operation shows: an error's own message, a bare text as it stands
// (the native commands other than the service call reject with their sentence alone), or a fixed
// sentence when the failure carries no text at all.
export const OPERATION_UNCONFIRMED = '无法确认操作结果，请刷新原记录。'

export function operationFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure !== '' ? failure : OPERATION_UNCONFIRMED
  if (failure instanceof Error) return failure.message !== '' ? failure.message : OPERATION_UNCONFIRMED
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message
    if (typeof message === 'string' && message !== '') return message
  }
  return OPERATION_UNCONFIRMED
}
