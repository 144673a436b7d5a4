import { describe, expect, it } from 'vitest'
import {
  WIZARD_INVALID_HINT,
  WIZARD_VALID_HINT,
  bridgeLine,
  isBridgeConfirmed,
  isWizardValid,
  registerHint,
  terminalLabel,
  wizardHint,
} from '../src/core/connection_wizard'
import { parseBridgeHealth } from '../src/api/bridge'
import { BRIDGE_HEALTH } from './harness'

// The bridge's answers are read as the command client reads them.
const HEALTH = parseBridgeHealth(BRIDGE_HEALTH)

describe('the bridge check', () => {
  it('confirms a memory-only simulation bridge of this version', () => {
    expect(isBridgeConfirmed(HEALTH)).toBe(true)
    expect(bridgeLine(HEALTH, true)).toBe('已检测 2.0.0 · 本机程序')
    expect(terminalLabel(HEALTH)).toBe('模拟桥接在线')
  })

  it.each([
    ['another driver', { driver: 'mt4' }],
    ['simulation missing', { simulation: undefined }],
    ['simulation as text', { simulation: 'true' }],
    ['another version', { version: '2.0.1' }],
    ['live trading on', { liveTrading: true }],
    ['live trading missing', { liveTrading: undefined }],
    ['real funds on', { realFunds: true }],
  ])('refuses a bridge with %s', (_name, change) => {
    const health = parseBridgeHealth({ ...BRIDGE_HEALTH, ...change })
    expect(isBridgeConfirmed(health)).toBe(false)
    expect(bridgeLine(health, true)).toBe('未通过')
    expect(terminalLabel(health)).toBe('未确认')
  })

  it.each([
    ['before any check', null, false, '待检测'],
    ['after a failed check', null, true, '未通过'],
  ])('reads %s', (_name, health, checked, line) => {
    expect(bridgeLine(health, checked)).toBe(line)
  })
})

describe('the pair form', () => {
  it.each([
    ['two different aliases and a symbol', 'SIM_A1', 'SIM_B1', 'XAUUSD', true],
    ['two equal aliases', 'SIM_A1', 'SIM_A1', 'XAUUSD', false],
    ['a lower-case alias', 'SIM_a1', 'SIM_B1', 'XAUUSD', false],
    ['an alias without the prefix', 'A1', 'SIM_B1', 'XAUUSD', false],
    ['the prefix alone', 'SIM_', 'SIM_B1', 'XAUUSD', false],
    ['a symbol of 25 characters', 'SIM_A1', 'SIM_B1', 'X'.repeat(25), false],
    ['no symbol', 'SIM_A1', 'SIM_B1', '', false],
  ])('with %s is valid: %s', (_name, accountA, accountB, symbol, valid) => {
    const form = { accountA, accountB, symbol }
    expect(isWizardValid(form)).toBe(valid)
    expect(wizardHint(form)).toBe(valid ? WIZARD_VALID_HINT : WIZARD_INVALID_HINT)
  })
})

describe('the line under the pair form', () => {
  const VALID = { accountA: 'SIM_A1', accountB: 'SIM_B1', symbol: 'XAUUSD' }
  const READY = { checked: true, checking: false, confirmed: true, healthy: true, existingPositionsOnly: false }

  it.each([
    ['everything in order', VALID, {}, WIZARD_VALID_HINT, true],
    ['fields not yet valid, whatever else holds', { ...VALID, accountB: 'SIM_A1' }, { checked: false, healthy: false }, WIZARD_INVALID_HINT, false],
    ['no healthy service', VALID, { healthy: false }, '模拟服务未确认，暂不能登记。', false],
    ['old positions only', VALID, { existingPositionsOnly: true }, '会话仅允许管理旧仓，暂不能登记新组合。', false],
    ['a check running', VALID, { checking: true, confirmed: false }, '正在检测本机模拟桥接…', false],
    ['no bridge check yet', VALID, { checked: false, confirmed: false }, '账户与品种格式符合要求；登记前请先点击“一键检测”确认本机模拟桥接。', false],
    ['a failed bridge check', VALID, { confirmed: false }, '本机模拟桥接未通过检测，暂不能登记；请重新检测。', false],
  ])('with %s', (_name, form, change, text, ready) => {
    expect(registerHint(form, { ...READY, ...change })).toEqual({ text, ready })
  })
})
