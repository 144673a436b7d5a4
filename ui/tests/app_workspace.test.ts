import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { BRIDGE_HEALTH, NOW, STORED_SESSION, allByText, byText, deferred, dialogText, mountApp, native, overviewAnswer, press, settle } from './harness'
import { snapshot } from './desk_fixture'

let wrapper: VueWrapper

async function start(session: Record<string, unknown> | null = STORED_SESSION) {
  wrapper = await mountApp(
    { session, overview: overviewAnswer({ openGroups: 1, assets: { available: '10.00' } }), workspace: snapshot() },
    (fake) => {
      fake.service['POST /trading/stop'] = () => ({ ok: true })
      fake.service['POST /trading/pairs'] = () => ({ id: 44 })
    },
  )
}

function terminalButton() {
  return wrapper.get('.terminal-button')
}

function overviewCalls() {
  return native().serviceCalls().filter((c) => c === 'GET /users/overview').length
}

async function openWizardFromTopBar() {
  await terminalButton().trigger('click')
  await settle()
}

async function navigateTo(title: string) {
  await byText(wrapper, title, '.nav-item').trigger('click')
  await settle()
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW)
})

describe('the workspace in the shell', () => {
  it('shows the desk without the wizard after a start-up with a stored session', async () => {
    await start()
    expect(wrapper.find('.pair-card').exists()).toBe(true)
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
  })

  it('opens the connection wizard after a fresh sign-in', async () => {
    await start(null)
    wrapper.getComponent({ name: 'AuthView' }).vm.$emit('signedIn', STORED_SESSION)
    await settle()
    expect(dialogText(wrapper)).toContain('连接向导')
  })

  it('opens the wizard from the terminal button and shows the bridge check on it', async () => {
    await start()
    expect(terminalButton().text()).toBe('终端 · 未检测')
    await openWizardFromTopBar()
    expect(dialogText(wrapper)).toContain('连接向导')
    await press(wrapper.get('[role="dialog"]'), '一键检测')
    expect(terminalButton().text()).toBe('终端 · 模拟桥接在线')
  })

  it('says the same of the bridge in the top bar and the wizard after leaving the desk and coming back', async () => {
    await start()
    await openWizardFromTopBar()
    await press(wrapper, '一键检测')
    await wrapper.get('[aria-label="关闭"]').trigger('click')
    await navigateTo('交易记录')
    await navigateTo('交易工作台')
    await openWizardFromTopBar()
    expect(terminalButton().text()).toBe('终端 · 模拟桥接在线')
    expect(dialogText(wrapper)).toContain('Bridge　已检测 2.0.0 · 本机程序')
    expect(allByText(wrapper, '重新检测')).toHaveLength(1)
    for (const [name, value] of [['accountA', 'SIM_A1'], ['accountB', 'SIM_B1'], ['symbol', 'XAUUSD']]) {
      await wrapper.get(`input[name="${name}"]`).setValue(value)
    }
    expect(byText(wrapper, '登记模拟组合').attributes('disabled')).toBeUndefined()
  })

  it('keeps a check that lands after the session ended out of the next session', async () => {
    const answer = deferred()
    await start()
    native().commands.bridge_health = () => answer.promise
    await openWizardFromTopBar()
    await press(wrapper, '一键检测')
    expect(terminalButton().text()).toBe('终端 · 检查中')
    window.dispatchEvent(new Event('kelo-expired'))
    await settle()
    wrapper.getComponent({ name: 'AuthView' }).vm.$emit('signedIn', STORED_SESSION)
    await settle()
    answer.resolve(BRIDGE_HEALTH)
    await settle()
    expect(terminalButton().text()).toBe('终端 · 未检测')
    expect(dialogText(wrapper)).toContain('Bridge　待检测')
  })

  it('forgets the bridge check when the session ends', async () => {
    await start()
    await openWizardFromTopBar()
    await press(wrapper, '一键检测')
    window.dispatchEvent(new Event('kelo-expired'))
    await settle()
    wrapper.getComponent({ name: 'AuthView' }).vm.$emit('signedIn', STORED_SESSION)
    await settle()
    expect(terminalButton().text()).toBe('终端 · 未检测')
    expect(dialogText(wrapper)).toContain('Bridge　待检测')
  })

  it('navigates to the records when the wizard is skipped, and the terminal button then returns to the desk', async () => {
    await start()
    await openWizardFromTopBar()
    await press(wrapper, '跳过，浏览历史')
    expect(wrapper.find('.workspace').exists()).toBe(false)
    expect(wrapper.get('h1').text()).toBe('交易记录')
    await terminalButton().trigger('click')
    await settle()
    expect(wrapper.find('.workspace').exists()).toBe(true)
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
  })

  it('synchronises when the desk asks for a refresh after an action', async () => {
    await start()
    const before = overviewCalls()
    await press(wrapper, '停止后续开仓')
    await press(wrapper.get('[role="dialog"]'), '确认提交')
    expect(overviewCalls()).toBe(before + 1)
  })

  it('keeps the last confirmed desk and its time through a failed synchronisation', async () => {
    await start()
    vi.setSystemTime(NOW + 90_000)
    native().service['GET /trading/workspace'] = () => {
      throw new Error('503:交易台暂不可用')
    }
    await wrapper.get('.refresh-button').trigger('click')
    await settle()
    // Confirmed at the start-up's synchronisation, on the service clock.
    expect(wrapper.get('.desk-unconfirmed-line').text()).toBe('交易台数据未能确认，最近一次确认于 2026年1月10日 16:00（北京时间）。')
    expect(wrapper.findAll('.strategy-card.last-known')).toHaveLength(1)
    await press(wrapper, '停止后续开仓')
    await press(wrapper.get('[role="dialog"]'), '确认提交')
    expect(native().serviceCalls()).toContain('POST /trading/stop')
  })

  it('forgets the last confirmed desk when the session ends', async () => {
    await start()
    await wrapper.get('.profile-toggle').trigger('click')
    await wrapper.get('.menu-item.danger').trigger('click')
    await settle()
    native().service['GET /trading/workspace'] = () => {
      throw new Error('503:交易台暂不可用')
    }
    wrapper.getComponent({ name: 'AuthView' }).vm.$emit('signedIn', STORED_SESSION)
    await settle()
    await byText(wrapper, '跳过，浏览历史').trigger('click')
    await navigateTo('交易工作台')
    expect(wrapper.get('.desk-unconfirmed-line').text()).toBe('交易台数据未能确认，本次登录尚无已确认的数据。')
    expect(wrapper.find('.strategy-card').exists()).toBe(false)
  })

  it('manages old positions only while the session has expired', async () => {
    await start({ ...STORED_SESSION, expiresAt: '2026-01-10T07:00:00Z' })
    expect(wrapper.text()).toContain('会话已到期，旧仓仍受保护。')
    expect(allByText(wrapper, '配置策略')).toHaveLength(0)
    expect(allByText(wrapper, '解除')).toHaveLength(0)
    expect(allByText(wrapper, '停止后续开仓')).toHaveLength(1)
  })
})
