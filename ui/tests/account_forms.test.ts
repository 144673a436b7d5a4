import { describe, expect, it } from 'vitest'
import {
  ADDRESS_INVALID,
  AMOUNT_INVALID,
  HASH_INVALID,
  PASSWORD_INVALID,
  buildFormBody,
  classifyFailure,
  formFigure,
  formNote,
  fundsBlock,
  type ActionId,
} from '../src/core/account_forms'
import { ApiError } from '../src/api/errors'
import { parseOverview } from '../src/api/users'

const RID = '11111111-2222-4333-8444-555555555555'
const ADDRESS = '0x' + 'a1'.repeat(20)
const HASH = '0x' + 'f'.repeat(64)

describe('buildFormBody', () => {
  it.each<[string, ActionId, Record<string, string>, unknown, Record<string, unknown>]>([
    ['a top-up with its purpose', 'premium', { amount: ' 100 ' }, 9, { amount: '100', purpose: 'PREMIUM', requestId: RID }],
    ['a withdrawal with its code', 'withdraw', { amount: '5.5', code: ' 123456 ' }, null, { amount: '5.5', code: '123456', requestId: RID }],
    ['a payment source', 'source', { address: ADDRESS }, null, { address: ADDRESS, requestId: RID }],
    ['a payment clue for the selected order', 'hash', { txHash: HASH }, 4, { txHash: HASH, id: 4, requestId: RID }],
    ['an invitation code', 'bind', { inviteCode: ' K-77 ' }, null, { inviteCode: 'K-77', requestId: RID }],
    ['an appeal for the selected claim', 'appeal', { reason: ' 止损价有误 ' }, 12, { reason: '止损价有误', id: 12, requestId: RID }],
    ['a password change without the confirmation', 'password', { oldPassword: 'old-pass', newPassword: 'new-pass1', confirm: 'new-pass1' }, null, { oldPassword: 'old-pass', newPassword: 'new-pass1', requestId: RID }],
    ['an address change', 'address', { address: ADDRESS, reason: '换钱包' }, null, { address: ADDRESS, reason: '换钱包', requestId: RID }],
    ['an authenticator set-up with no fields', 'setup', {}, null, { requestId: RID }],
    ['an authenticator confirmation', 'confirm', { code: '654321' }, null, { code: '654321', requestId: RID }],
    ['a device revocation', 'revoke', {}, 3, { id: 3, requestId: RID }],
    ['a read mark', 'read', {}, 8, { id: 8, requestId: RID }],
  ])('builds %s', (_name, action, values, selectedId, body) => {
    expect(buildFormBody(action, values, RID, selectedId)).toEqual({ ok: true, body })
  })

  it.each<[string, ActionId, Record<string, string>, string]>([
    ['a zero amount', 'premium', { amount: '0' }, AMOUNT_INVALID],
    ['seven decimals', 'withdraw', { amount: '0.0000001', code: '1' }, AMOUNT_INVALID],
    ['a negative amount', 'premium', { amount: '-1' }, AMOUNT_INVALID],
    ['an empty amount', 'premium', { amount: '   ' }, AMOUNT_INVALID],
    ['a short address', 'source', { address: '0x1234' }, ADDRESS_INVALID],
    ['the zero address', 'address', { address: '0x' + '0'.repeat(40), reason: 'x' }, ADDRESS_INVALID],
    ['a hash without 0x', 'hash', { txHash: 'f'.repeat(64) }, HASH_INVALID],
    ['a hash one digit short', 'hash', { txHash: HASH.slice(0, -1) }, HASH_INVALID],
    ['a new password of seven characters', 'password', { oldPassword: 'x', newPassword: '1234567', confirm: '1234567' }, PASSWORD_INVALID],
    ['a confirmation that differs', 'password', { oldPassword: 'x', newPassword: '12345678', confirm: '12345679' }, PASSWORD_INVALID],
  ])('refuses %s before any request', (_name, action, values, error) => {
    expect(buildFormBody(action, values, RID)).toEqual({ ok: false, error })
  })
})

describe('classifyFailure', () => {
  it.each([
    ['a refusal with status 400', new ApiError('金额超限', 400), { message: '金额超限', unknown: false }],
    ['a refusal with status 409', new ApiError('请求编号已用于其他请求', 409), { message: '请求编号已用于其他请求', unknown: false }],
    ['a failure with status 503', new ApiError('服务繁忙', 503), { message: '服务繁忙 结果未知，请先查原记录；重试沿用原请求编号。', unknown: true }],
    ['a failure without status', new ApiError('连接中断'), { message: '连接中断 结果未知，请先查原记录；重试沿用原请求编号。', unknown: true }],
    ['a failure without text', {}, { message: '操作未完成，请稍后重试。 结果未知，请先查原记录；重试沿用原请求编号。', unknown: true }],
  ])('classes %s', (_name, failure, outcome) => {
    expect(classifyFailure(failure)).toEqual(outcome)
  })
})

describe('formNote', () => {
  it.each<[ActionId, Record<string, unknown> | null, string | null]>([
    ['withdraw', { payoutAddress: ADDRESS }, `收款：${ADDRESS}。状态未知时保持冻结。`],
    ['withdraw', {}, '收款：未设置。状态未知时保持冻结。'],
    ['address', null, '换址需人工复核，受影响的剩余赔付将暂停。'],
    ['password', null, '修改后撤销登录会话，保留独立资金验证和旧仓保护。'],
    ['premium', null, '仅增加模拟保费余额，不代表已投保。切勿转账。'],
    ['hash', null, '仅用于辅助查询，不能凭哈希认领资金。'],
    ['bind', null, null],
  ])('%s with %j', (action, overview, note) => {
    expect(formNote(action, overview === null ? null : parseOverview(overview))).toBe(note)
  })
})

describe('formFigure', () => {
  it.each<[ActionId, Record<string, unknown> | null, string | null]>([
    ['withdraw', { assets: { withdrawable: '12.50' } }, '可提现 12.50 USDT'],
    ['withdraw', { assets: {} }, '可提现 —'],
    ['withdraw', null, '可提现 —'],
    ['premium', { assets: { withdrawable: '12.50' } }, null],
  ])('%s with %j', (action, overview, figure) => {
    expect(formFigure(action, overview === null ? null : parseOverview(overview))).toBe(figure)
  })
})

describe('fundsBlock', () => {
  const READY = { totpEnabled: true, payoutAddress: ADDRESS }
  it.each([
    ['a healthy service and a ready account', true, false, READY, { all: null, withdraw: null }],
    ['no authenticator', true, false, { payoutAddress: ADDRESS }, { all: null, withdraw: '申请提现前，须先开启动态验证码并设置收款地址。' }],
    ['no payout address', true, false, { totpEnabled: true }, { all: null, withdraw: '申请提现前，须先开启动态验证码并设置收款地址。' }],
    ['no healthy service', false, false, READY, { all: '模拟服务未确认，资金操作暂不可用。', withdraw: null }],
    ['old positions only', true, true, {}, { all: '会话仅允许管理旧仓，资金操作暂不可用。', withdraw: null }],
  ])('with %s', (_name, healthy, existingPositionsOnly, overview, block) => {
    expect(fundsBlock({ healthy, existingPositionsOnly, overview: parseOverview(overview) })).toEqual(block)
  })
})
