import { describe, expect, it } from 'vitest'
import { ApiError } from '../src/api/errors'
import { OPERATION_UNCONFIRMED, operationFailureText } from '../src/core/operation_failure'

describe('operationFailureText', () => {
  it.each([
    ['an ApiError', new ApiError('组合不存在。', 404), '组合不存在。'],
    ['a plain error', new Error('桥接版本或模拟模式未确认。'), '桥接版本或模拟模式未确认。'],
    ['a bare text from a native command', '本机桥接未安装。', '本机桥接未安装。'],
    ['a bare text that looks prefixed', '502:上游不可用', '502:上游不可用'],
    ['a record with a message', { message: '超时' }, '超时'],
    ['an error without message', new Error(''), OPERATION_UNCONFIRMED],
    ['an empty text', '', OPERATION_UNCONFIRMED],
    ['a number', 42, OPERATION_UNCONFIRMED],
    ['nothing', undefined, OPERATION_UNCONFIRMED],
  ])('shows %s', (_name, failure, text) => {
    expect(operationFailureText(failure)).toBe(text)
  })
})
