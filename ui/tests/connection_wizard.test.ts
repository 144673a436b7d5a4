import { describe, expect, it } from 'vitest'
import {
  WIZARD_INVALID_HINT,
  WIZARD_VALID_HINT,
  bridgeLine,
  isBridgeConfirmed,
  isWizardValid,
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
