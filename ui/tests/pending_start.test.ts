import { describe, expect, it } from 'vitest'
import { ApiError } from '../src/api/errors'
import { parseStartRequest } from '../src/api/strategy'
import {
  RECOVERY_PENDING,
  clearPending,
  isDefiniteRefusal,
  pendingKey,
  readPending,
  recoveryOutcome,
  storePending,
  type KeyValueStore,
} from '../src/core/pending_start'

function memoryStore(): KeyValueStore & { data: Map<string, string> } {
  const data = new Map<string, string>()
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  }
}

const NUMBER = '5f0c3a7e-2b1d-4c9e-8f6a-1b2c3d4e5f60'

describe('the pending number in storage', () => {
  it('is kept per user until it is cleared', () => {
    const store = memoryStore()
    expect(readPending(store, 7)).toBeNull()
    expect(storePending(store, 7, NUMBER)).toBe(true)
    expect(store.data.get('kelo-pending-7')).toBe(NUMBER)
    expect(readPending(store, 7)).toBe(NUMBER)
    expect(readPending(store, 8)).toBeNull()
    clearPending(store, 7)
    expect(readPending(store, 7)).toBeNull()
    expect(pendingKey(8)).toBe('kelo-pending-8')
  })

  it('reports a store that refuses to keep it, so the start is not sent', () => {
    const full: KeyValueStore = { getItem: () => null, setItem: () => { throw new Error('quota') }, removeItem: () => undefined }
    expect(storePending(full, 7, NUMBER)).toBe(false)
  })

  it('reads nothing from a store that cannot be read', () => {
    const broken: KeyValueStore = { getItem: () => { throw new Error('denied') }, setItem: () => undefined, removeItem: () => undefined }
    expect(readPending(broken, 7)).toBeNull()
    expect(() => clearPending({ ...broken, removeItem: () => { throw new Error('denied') } }, 7)).not.toThrow()
  })
})

describe('isDefiniteRefusal', () => {
  it.each([
    ['a 409 refusal', new ApiError('预检已失效', 409), true],
    ['a 400 refusal', new ApiError('参数错误', 400), true],
    ['a 499', new ApiError('x', 499), true],
    ['a 500', new ApiError('x', 500), false],
    ['a 502 from the gateway', new ApiError('上游不可用', 502), false],
    ['an ApiError without status', new ApiError('请求未完成'), false],
    ['a plain error', new Error('启动结果未确认。'), false],
    ['a bare text', '409:冲突', false],
  ])('%s: %s', (_name, failure, expected) => {
    expect(isDefiniteRefusal(failure)).toBe(expected)
  })
})

describe('recoveryOutcome', () => {
  it.each([
    ['FAILED for the paused insurance', { status: 'FAILED', reason: '投保业务已暂停，本机未受理开仓' },
      '投保业务已暂停，本机未受理开仓。请重试，或主动取消投保后重新核对。', true],
    ['FAILED for the paused insurance with its own full stop', { status: 'FAILED', reason: '投保业务已暂停，本机未受理开仓。' },
      '投保业务已暂停，本机未受理开仓。请重试，或主动取消投保后重新核对。', true],
    ['FAILED with another reason ending in a full stop', { status: 'FAILED', reason: '保证金不足。' }, '保证金不足。请重新配置并确认。', true],
    ['FAILED with another reason', { status: 'FAILED', reason: '预检已失效' }, '预检已失效。请重新配置并确认。', true],
    ['FAILED without a reason', { status: 'FAILED', reason: '' }, '启动未完成。请重新配置并确认。', true],
    ['FAILED with a reason that is no text', { status: 'FAILED', reason: 12 }, '启动未完成。请重新配置并确认。', true],
    ['PENDING', { status: 'PENDING', reason: '执行中' }, RECOVERY_PENDING, false],
    ['SUCCEEDED with a reason', { status: 'SUCCEEDED', reason: '策略 #12 已启动' }, '启动请求：已完成 策略 #12 已启动', true],
    ['SUCCEEDED without a reason', { status: 'SUCCEEDED' }, '启动请求：已完成', true],
    ['an unknown code', { status: 'NOT_FOUND', reason: '' }, '启动请求：暂未查到', false],
    ['an answer without status', {}, '启动请求：未返回', false],
    ['an answer that is no record', 'ok', '启动请求：未返回', false],
  ])('%s', (_name, answer, text, settled) => {
    const outcome = recoveryOutcome(parseStartRequest(answer))
    expect(outcome).toEqual({ text, settled })
    expect(outcome.text).not.toContain('。。')
  })
})
