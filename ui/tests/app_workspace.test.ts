import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import App from '../src/App.vue'
import { setCommandTransport } from '../src/core/command_client'
import { DEVICE, SIMULATION, fakeNative, settle, type FakeNative } from './support'
import { HEALTH, snapshot } from './workspace_support'

const NOW = Date.UTC(2026, 0, 10, 8)
const STORED = { id: 7, username: 'trader', deviceId: DEVICE, expiresAt: '2026-02-01T00:00:00Z', permissions: [] }

let fake: FakeNative
let wrapper: VueWrapper | undefined

function serviceFor(session: Record<string, unknown> | null) {
  fake.commands.session_read = () => session ?? {}
  fake.commands.device_id = () => DEVICE
  fake.commands.session_clear = () => null
  fake.commands.bridge_health = () => HEALTH
  fake.service['GET /health'] = () => SIMULATION
  fake.service['GET /auth/me'] = () => STORED
  fake.service['GET /users/overview'] = () => ({ serverTime: new Date(NOW).toISOString(), openGroups: 1, unread: 0, assets: { available: '10.00' } })
  fake.service['GET /trading/workspace'] = () => snapshot()
  fake.service['POST /trading/stop'] = () => ({ ok: true })
}

async function start() {
  wrapper = mount(App, { attachTo: document.body })
  await settle()
  return wrapper
}

function terminalButton() {
  return wrapper!.get('.terminal-button')
}

function overviewCalls() {
  return fake.serviceCalls().filter((c) => c === 'GET /users/overview').length
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW)
  localStorage.clear()
  fake = fakeNative()
  setCommandTransport(fake.transport)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  setCommandTransport(undefined)
  vi.useRealTimers()
})

describe('the workspace in the shell', () => {
  it('shows the desk without the wizard after a start-up with a stored session', async () => {
    serviceFor(STORED)
    await start()
    expect(wrapper!.find('.pair-card').exists()).toBe(true)
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
  })

  it('opens the connection wizard after a fresh sign-in', async () => {
    serviceFor(null)
    await start()
    wrapper!.getComponent({ name: 'AuthView' }).vm.$emit('signedIn', STORED)
    await settle()
    expect(wrapper!.get('[role="dialog"]').text()).toContain('连接向导')
  })

  it('opens the wizard from the terminal button and shows the bridge check on it', async () => {
    serviceFor(STORED)
    await start()
    expect(terminalButton().text()).toBe('终端 · 未检测')
    await terminalButton().trigger('click')
    await settle()
    expect(wrapper!.get('[role="dialog"]').text()).toContain('连接向导')
    const check = wrapper!.findAll('[role="dialog"] button').find((b) => b.text().includes('一键检测'))!
    await check.trigger('click')
    await settle()
    expect(terminalButton().text()).toBe('终端 · 模拟桥接在线')
  })

  it('navigates to the records when the wizard is skipped, and the terminal button then returns to the desk', async () => {
    serviceFor(STORED)
    await start()
    await terminalButton().trigger('click')
    await settle()
    await wrapper!.findAll('button').find((b) => b.text() === '跳过，浏览历史')!.trigger('click')
    await settle()
    expect(wrapper!.find('.workspace').exists()).toBe(false)
    expect(wrapper!.get('h1').text()).toBe('交易记录')
    await terminalButton().trigger('click')
    await settle()
    expect(wrapper!.find('.workspace').exists()).toBe(true)
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
  })

  it('synchronises when the desk asks for a refresh after an action', async () => {
    serviceFor(STORED)
    await start()
    const before = overviewCalls()
    await wrapper!.findAll('button').find((b) => b.text() === '停止后续开仓')!.trigger('click')
    await settle()
    await wrapper!.findAll('[role="dialog"] button').find((b) => b.text() === '确认提交')!.trigger('click')
    await settle()
    expect(overviewCalls()).toBe(before + 1)
  })

  it('manages old positions only while the session has expired', async () => {
    serviceFor({ ...STORED, expiresAt: '2026-01-10T07:00:00Z' })
    fake.service['GET /auth/me'] = () => ({ ...STORED, expiresAt: '2026-01-10T07:00:00Z' })
    await start()
    expect(wrapper!.text()).toContain('会话已到期，旧仓仍受保护。')
    expect(wrapper!.findAll('button').filter((b) => b.text() === '配置策略')).toHaveLength(0)
    expect(wrapper!.findAll('button').filter((b) => b.text() === '解除')).toHaveLength(0)
    expect(wrapper!.findAll('button').filter((b) => b.text() === '停止后续开仓')).toHaveLength(1)
  })
})
