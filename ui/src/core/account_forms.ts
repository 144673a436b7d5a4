// The account centre's action forms: what each posts where, the notes under their titles, the
// checks made before a request is sent, the request body, how a failure is classed, and why the
// asset centre's buttons cannot be used yet when they cannot.
import { ApiError, errorMessageOf } from '../api/errors'
import type { UserOverview } from '../api/users'
import { display, formatMoney } from './format'
import { isDecimalAmount, isEvmAddress } from './validators'

export type ActionId =
  | 'premium'
  | 'withdraw'
  | 'source'
  | 'hash'
  | 'bind'
  | 'appeal'
  | 'password'
  | 'address'
  | 'setup'
  | 'confirm'
  | 'revoke'
  | 'read'

export interface FormField {
  key: string
  label: string
  /** Secrets and codes are typed into masked fields. */
  masked: boolean
}

export interface ActionFormSpec {
  title: string
  endpoint: string
  fields: readonly FormField[]
}

const MASKED = new Set(['oldPassword', 'newPassword', 'confirm', 'code'])

function fields(...pairs: [string, string][]): FormField[] {
  return pairs.map(([key, label]) => ({ key, label, masked: MASKED.has(key) }))
}

export const ACTION_FORMS: Readonly<Record<ActionId, ActionFormSpec>> = {
  premium: { title: '充值保费', endpoint: '/payments/orders', fields: fields(['amount', '模拟充值金额（USDT）']) },
  withdraw: {
    title: '申请提现',
    endpoint: '/assets/withdraw',
    fields: fields(['amount', '提现金额（USDT）'], ['code', '独立动态验证码']),
  },
  source: { title: '登记付款来源', endpoint: '/payments/sources', fields: fields(['address', '付款地址']) },
  hash: { title: '提交核账线索', endpoint: '/payments/hash', fields: fields(['txHash', '交易哈希']) },
  bind: { title: '绑定邀请码', endpoint: '/team/bind', fields: fields(['inviteCode', '邀请码']) },
  appeal: { title: '提交申诉', endpoint: '/insurance/appeal', fields: fields(['reason', '申诉理由']) },
  password: {
    title: '修改登录密码',
    endpoint: '/users/password',
    fields: fields(['oldPassword', '当前密码'], ['newPassword', '新密码'], ['confirm', '确认密码']),
  },
  address: {
    title: '申请变更收款地址',
    endpoint: '/users/address',
    fields: fields(['address', '新地址'], ['reason', '变更原因']),
  },
  setup: { title: '设置独立资金验证', endpoint: '/users/totp/setup', fields: [] },
  confirm: { title: '绑定动态验证码', endpoint: '/users/totp/confirm', fields: fields(['code', '身份验证器动态码']) },
  revoke: { title: '撤销登录设备', endpoint: '/users/revoke', fields: [] },
  read: { title: '标记已读', endpoint: '/users/read', fields: [] },
}

/** Forms that act on the record selected in the account centre and post its `id`. */
const ACTS_ON_SELECTION = new Set<ActionId>(['appeal', 'hash', 'read', 'revoke'])

export const FIELD_MAX_LENGTH = 300

export const AMOUNT_INVALID = '请输入正数，最多六位小数。'
export const ADDRESS_INVALID = '地址格式不正确。'
export const HASH_INVALID = '请核对交易哈希。'
export const PASSWORD_INVALID = '密码至少八位，且两次输入必须一致。'
export const SUBMIT_FALLBACK = '操作未完成，请稍后重试。'
export const UNKNOWN_OUTCOME = ' 结果未知，请先查原记录；重试沿用原请求编号。'

const TX_HASH = /^0x[0-9a-fA-F]{64}$/
const MIN_PASSWORD = 8

/** The note shown under a form's title, or null for forms without one. */
export function formNote(action: ActionId, overview: UserOverview | null | undefined): string | null {
  switch (action) {
    case 'withdraw': {
      return `收款：${display(overview?.payoutAddress, '未设置')}。状态未知时保持冻结。`
    }
    case 'address':
      return '换址需人工复核，受影响的剩余赔付将暂停。'
    case 'password':
      return '修改后撤销登录会话，保留独立资金验证和旧仓保护。'
    case 'premium':
      return '仅增加模拟保费余额，不代表已投保。切勿转账。'
    case 'hash':
      return '仅用于辅助查询，不能凭哈希认领资金。'
    default:
      return null
  }
}

/** A figure the form shows before it is submitted: what may be withdrawn. */
export function formFigure(action: ActionId, overview: UserOverview | null | undefined): string | null {
  return action === 'withdraw' ? `可提现 ${formatMoney(overview?.assets?.withdrawable)}` : null
}

export const FUNDS_SERVICE_UNCONFIRMED = '模拟服务未确认，资金操作暂不可用。'
export const FUNDS_OLD_POSITIONS_ONLY = '会话仅允许管理旧仓，资金操作暂不可用。'
export const WITHDRAW_NEEDS_SETUP = '申请提现前，须先开启动态验证码并设置收款地址。'

/**
 * Why the asset centre's buttons cannot be used, or null when they can: first what locks every
 * money action, then what a withdrawal alone needs. A form being sent is not a reason to tell.
 */
export function fundsBlock(state: {
  healthy: boolean
  existingPositionsOnly: boolean
  overview: UserOverview | null | undefined
}): { all: string | null; withdraw: string | null } {
  if (!state.healthy) return { all: FUNDS_SERVICE_UNCONFIRMED, withdraw: null }
  if (state.existingPositionsOnly) return { all: FUNDS_OLD_POSITIONS_ONLY, withdraw: null }
  const ready = state.overview?.totpEnabled === true && !!state.overview.payoutAddress
  return { all: null, withdraw: ready ? null : WITHDRAW_NEEDS_SETUP }
}

export type FormBody = { ok: true; body: Record<string, unknown> } | { ok: false; error: string }

/**
 * The request body of a form: its fields trimmed and checked in order, then `confirm` dropped,
 * the purpose of a top-up and the id of the selected record added, and the request number set.
 */
export function buildFormBody(
  action: ActionId,
  values: Readonly<Record<string, string>>,
  requestId: string,
  selectedId?: unknown,
): FormBody {
  const body: Record<string, unknown> = {}
  for (const field of ACTION_FORMS[action].fields) body[field.key] = (values[field.key] ?? '').trim()
  if ('amount' in body && !isDecimalAmount(body.amount, 6)) return { ok: false, error: AMOUNT_INVALID }
  if ('address' in body && !isEvmAddress(body.address)) return { ok: false, error: ADDRESS_INVALID }
  if (action === 'hash' && !TX_HASH.test(body.txHash as string)) return { ok: false, error: HASH_INVALID }
  if (action === 'password') {
    const password = body.newPassword as string
    if (password !== body.confirm || password.length < MIN_PASSWORD) return { ok: false, error: PASSWORD_INVALID }
  }
  delete body.confirm
  if (action === 'premium') body.purpose = 'PREMIUM'
  if (ACTS_ON_SELECTION.has(action)) body.id = selectedId
  body.requestId = requestId
  return { ok: true, body }
}

export interface FailureOutcome {
  /** The error text to show. */
  message: string
  /** True when the service may have carried the request out: repeat only with the same number. */
  unknown: boolean
}

/** A status below 500 is a definite refusal; any other failure leaves the outcome unknown. */
export function classifyFailure(failure: unknown): FailureOutcome {
  const message = errorMessageOf(failure, SUBMIT_FALLBACK)
  const refused = failure instanceof ApiError && typeof failure.status === 'number' && failure.status < 500
  return refused ? { message, unknown: false } : { message: message + UNKNOWN_OUTCOME, unknown: true }
}
