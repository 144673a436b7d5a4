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
