// The connection wizard's rules: when the local bridge counts as confirmed, what its line and the
// top bar say about it, and when the pair form may be registered.
import type { BridgeHealth } from '../api/bridge'
import { isValidPair } from './validators'

export const TERMINAL_CHECKING = '检查中'
export const TERMINAL_ONLINE = '模拟桥接在线'
export const TERMINAL_UNCONFIRMED = '未确认'
export const BRIDGE_UNCONFIRMED = '桥接版本或模拟模式未确认。'
export const WIZARD_VALID_HINT = '账户与品种格式符合要求，连接状态由服务端核验。'
export const WIZARD_INVALID_HINT = '请填写不同的 SIM_ 别名，后接 1 至 24 位大写字母、数字或下划线。'

/** The bridge runs this client's version in memory-only simulation, with no live trading or real funds. */
export function isBridgeConfirmed(health: BridgeHealth | null | undefined): boolean {
  return (
    !!health &&
    health.version === '2.0.0' &&
    health.simulation === true &&
    health.driver === 'memory' &&
    health.liveTrading === false &&
    health.realFunds === false
  )
}

/** The wizard's "Bridge" line after the check that has been made, if any. */
export function bridgeLine(health: BridgeHealth | null | undefined, checked: boolean): string {
  if (isBridgeConfirmed(health)) {
    const launch = health?.launch === 'exe' ? ' · 本机程序' : ''
    return `已检测 ${health?.version ?? ''}${launch}`
  }
  return checked ? '未通过' : '待检测'
}

export function terminalLabel(health: BridgeHealth | null | undefined): string {
  return isBridgeConfirmed(health) ? TERMINAL_ONLINE : TERMINAL_UNCONFIRMED
}

export interface WizardForm {
  accountA: string
  accountB: string
  symbol: string
}

export function isWizardValid(form: WizardForm): boolean {
  return isValidPair(form.accountA, form.accountB, form.symbol)
}

export function wizardHint(form: WizardForm): string {
  return isWizardValid(form) ? WIZARD_VALID_HINT : WIZARD_INVALID_HINT
}

export const WIZARD_CHECK_FIRST = '账户与品种格式符合要求；登记前请先点击“一键检测”确认本机模拟桥接。'
export const WIZARD_CHECKING = '正在检测本机模拟桥接…'
export const WIZARD_BRIDGE_FAILED = '本机模拟桥接未通过检测，暂不能登记；请重新检测。'
export const WIZARD_SERVICE_UNCONFIRMED = '模拟服务未确认，暂不能登记。'
export const WIZARD_OLD_POSITIONS_ONLY = '会话仅允许管理旧仓，暂不能登记新组合。'

export interface WizardState {
  checked: boolean
  checking: boolean
  confirmed: boolean
  healthy: boolean
  existingPositionsOnly: boolean
}

/**
 * The wizard's live line: what the fields still need, else the first thing that keeps
 * "登记模拟组合" disabled, else that the pair may be registered (`ready`).
 */
export function registerHint(form: WizardForm, state: WizardState): { text: string; ready: boolean } {
  if (!isWizardValid(form)) return { text: WIZARD_INVALID_HINT, ready: false }
  if (!state.healthy) return { text: WIZARD_SERVICE_UNCONFIRMED, ready: false }
  if (state.existingPositionsOnly) return { text: WIZARD_OLD_POSITIONS_ONLY, ready: false }
  if (state.checking) return { text: WIZARD_CHECKING, ready: false }
  if (!state.checked) return { text: WIZARD_CHECK_FIRST, ready: false }
  if (!state.confirmed) return { text: WIZARD_BRIDGE_FAILED, ready: false }
  return { text: WIZARD_VALID_HINT, ready: true }
}
