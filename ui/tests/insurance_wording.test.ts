import { describe, expect, it } from 'vitest'
import { ApiError } from '../src/api/errors'
import { insuranceWording } from '../src/core/insurance_wording'

const ADVICE = '请重试，或主动取消投保后重新核对。'

describe('insuranceWording', () => {
  it.each([
    ['409 naming the premium', new ApiError('保费额度不足', 409), true],
    ['400 naming the cover terms', new ApiError('保障条款已更新', 400), true],
    ['400 naming insurance', new ApiError('保险服务暂停', 400), true],
    ['409 naming insuring', new ApiError('投保业务已暂停', 409), true],
  ])('adds the advice to a refusal with %s', (_name, failure, _) => {
    const worded = insuranceWording(failure, true)
    expect(worded).toBeInstanceOf(ApiError)
    expect((worded as ApiError).message).toBe(`${failure.message} ${ADVICE}`)
    expect((worded as ApiError).status).toBe(failure.status)
  })

  it.each([
    ['insurance switched off', new ApiError('保费额度不足', 409), false],
    ['another status', new ApiError('保费额度不足', 422), true],
    ['a server failure', new ApiError('保费服务不可用', 502), true],
    ['no insurance word', new ApiError('保证金不足', 409), true],
    ['a plain error', new Error('保费额度不足'), true],
    ['a bare text', '409:保费额度不足', true],
  ])('leaves a failure unchanged with %s', (_name, failure, insured) => {
    expect(insuranceWording(failure, insured)).toBe(failure)
  })
})
