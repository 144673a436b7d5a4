import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { NOW, allByText, byText, deferred, dialogText, keyDown, native, postBodies, press, settle, type FakeNative, type MountedView } from './harness'
import { changeDesk, deskProps, pair, showDesk, snapshot, type DeskAnswers } from './desk_fixture'

const PENDING_KEY = 'kelo-pending-7'
const TEMPLATE_KEY = 'kelo-template-7'
const STORED_NUMBER = '5f0c3a7e-2b1d-4c9e-8f6a-1b2c3d4e5f60'

let fake: FakeNative
let view: MountedView
let wrapper: VueWrapper | undefined

function preview(change: Record<string, unknown> = {}) {
  return {
    allowed: true,
    previewId: 'pv-1',
    marginA: '120.00 USD',
    marginB: '118.00 USD',
    premium: '3.20',
    coverage: '100',
    terms: '单组保障 100 USDT',
    stopConditions: '任一侧止损',
    reason: '条件满足',
    expiresAt: new Date(NOW + 60_000).toISOString(),
    ...change,
  }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(NOW)
  fake = native()
  fake.service['POST /trading/preview'] = () => preview()
  fake.service['POST /trading/start'] = () => ({ id: 15, status: 'RUNNING' })
})

async function show(answers: DeskAnswers = {}) {
  view = await showDesk(answers)
  wrapper = view.wrapper
  return wrapper
}

async function type(name: string, value: string | number) {
  await wrapper!.get(`input[name="${name}"]`).setValue(value)
}

async function configure(values: { lots?: string; stopLoss?: string; takeProfit?: string } = {}) {
  await press(wrapper!, '配置策略')
  await type('lots', values.lots ?? '0.10')
  await type('stopLoss', values.stopLoss ?? '50')
  await type('takeProfit', values.takeProfit ?? '80.5')
}

async function checkConditions() {
  await wrapper!.get('.strategy-form').trigger('submit')
  await settle()
}

function startButton() {
  return wrapper!.get('.modal-foot .button.primary')
}

function bodiesOf(path: string) {
  return postBodies(path)
}

function pageError() {
  const banner = wrapper!.find('.banner.error p')
  return banner.exists() ? banner.text() : ''
}

describe('configuring', () => {
  it('opens with the chosen pair and the defaults', async () => {
    await show()
    await press(wrapper!, '配置策略')
    expect(wrapper!.get('[role="dialog"] h2').text()).toBe('新建策略')
    expect(wrapper!.get('.strategy-pair').text()).toBe('A SIM_A1　B SIM_B1　XAUUSD')
    expect((wrapper!.get('input[value="SINGLE"]').element as HTMLInputElement).checked).toBe(true)
    expect((wrapper!.get('input[value="BUY"]').element as HTMLInputElement).checked).toBe(true)
    expect((wrapper!.get('input[name="totalGroups"]').element as HTMLInputElement).value).toBe('1')
    expect((wrapper!.get('input[name="insured"]').element as HTMLInputElement).checked).toBe(true)
    expect(allByText(wrapper!, '读取参数模板')).toHaveLength(0)
  })

  it('previews the form and offers the start', async () => {
    await show()
    await configure()
    await checkConditions()
    expect(bodiesOf('/trading/preview')).toEqual([
      { mode: 'SINGLE', lots: '0.10', direction: 'BUY', totalGroups: 1, stopLoss: '50', takeProfit: '80.5', pairId: 3, insured: true, requestId: expect.any(String) },
    ])
    const block = wrapper!.get('.strategy-preview').text()
    for (const line of ['A 侧：120.00 USD　B 侧：118.00 USD', '每组保费 3.20 USDT · 保障 100 USDT', '单组保障 100 USDT　停止条件：任一侧止损', '条件满足　确认有效至 2026年1月10日 16:01']) {
      expect(block).toContain(line)
    }
    expect(startButton().text()).toBe('确认启动策略')
    expect(startButton().attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['lots 1000.5', { lots: '1000.5' }],
    ['a stop loss of 12.345', { stopLoss: '12.345' }],
    ['empty lots', { lots: '' }],
  ])('refuses %s before any request', async (_name, values) => {
    await show()
    await configure(values)
    await checkConditions()
    expect(wrapper!.get('.dialog-message.error').text()).toBe('手数上限为 1000，手数、止损和止盈最多两位小数。')
    expect(bodiesOf('/trading/preview')).toEqual([])
  })

  it('asks for at least two groups in MULTI mode and sends one whatever was typed after switching back', async () => {
    await show()
    await configure({ lots: '1000' })
    await wrapper!.get('input[value="MULTI"]').setValue(true)
    await type('totalGroups', 1)
    await checkConditions()
    expect(bodiesOf('/trading/preview')).toEqual([])
    await type('totalGroups', 5)
    await checkConditions()
    await wrapper!.get('input[value="SINGLE"]').setValue(true)
    await checkConditions()
    expect(bodiesOf('/trading/preview').map((b) => [b.mode, b.totalGroups])).toEqual([['MULTI', 5], ['SINGLE', 1]])
  })

  it('switching the insurance off warns and names the start accordingly', async () => {
    fake.service['POST /trading/preview'] = () => preview({ premium: '0.00', coverage: undefined, terms: '' })
    await show()
    await configure()
    await wrapper!.get('input[name="insured"]').setValue(false)
    expect(dialogText(wrapper!)).toContain('保费 0 USDT，本次策略所有订单均不参与理赔')
    await checkConditions()
    expect(bodiesOf('/trading/preview')[0].insured).toBe(false)
    expect(startButton().text()).toBe('无保险启动')
    expect(startButton().attributes('disabled')).toBeUndefined()
  })
})

describe('the preview', () => {
  it('is dropped when a parameter changes after it', async () => {
    await show()
    await configure()
    await checkConditions()
    await type('lots', '0.11')
    expect(wrapper!.find('.strategy-preview').exists()).toBe(false)
  })

  it('is dropped when a synchronisation changes the chosen pair\'s aliases or symbol', async () => {
    await show()
    await configure()
    await checkConditions()
    await changeDesk(view, { workspace: snapshot({ pairs: [pair({ accountB: 'SIM_B2' })] }) })
    await settle()
    expect(wrapper!.find('.strategy-preview').exists()).toBe(false)
  })

  it('survives a synchronisation that changes nothing it depends on', async () => {
    await show()
    await configure()
    await checkConditions()
    await changeDesk(view, { workspace: snapshot({ floating: '99.00' }) })
    await settle()
    expect(startButton().attributes('disabled')).toBeUndefined()
  })

  it('disables the start once it expires on the service clock', async () => {
    await show()
    await configure()
    await checkConditions()
    await changeDesk(view, { now: NOW + 60_000 })
    await settle()
    expect(startButton().attributes('disabled')).toBeDefined()
  })

  it('is discarded when it arrives after an edit', async () => {
    const answer = deferred()
    fake.service['POST /trading/preview'] = () => answer.promise
    await show()
    await configure()
    await checkConditions()
    await type('takeProfit', '90')
    answer.resolve(preview())
    await settle()
    expect(wrapper!.get('.dialog-message.error').text()).toBe('参数已变更，请重新检查。')
    expect(wrapper!.find('.strategy-preview').exists()).toBe(false)
  })

  it.each([
    ['an insured preview without cover', preview({ coverage: undefined })],
    ['a refused preview', preview({ allowed: false, reason: '保证金不足' })],
  ])('keeps the start disabled for %s', async (_name, answer) => {
    fake.service['POST /trading/preview'] = () => answer
    await show()
    await configure()
    await checkConditions()
    expect(startButton().attributes('disabled')).toBeDefined()
  })

  it.each([
    ['insured', true, '409:保费额度不足', '保费额度不足 请重试，或主动取消投保后重新核对。'],
    ['uninsured', false, '409:保费额度不足', '保费额度不足'],
    ['insured, another refusal', true, '409:保证金不足', '保证金不足'],
  ])('words an %s refusal', async (_name, insured, failure, message) => {
    fake.service['POST /trading/preview'] = () => { throw failure }
    await show()
    await configure()
    if (!insured) await wrapper!.get('input[name="insured"]').setValue(false)
    await checkConditions()
    expect(wrapper!.get('.dialog-message.error').text()).toBe(message)
  })
})

describe('starting', () => {
  async function previewed() {
    await show()
    await configure()
    await checkConditions()
  }

  it('sends the previewed body with the preview id and a number kept until it is settled', async () => {
    await previewed()
    const previewNumber = bodiesOf('/trading/preview')[0].requestId
    await startButton().trigger('click')
    await settle()
    const [body] = bodiesOf('/trading/start')
    expect(body).toMatchObject({ mode: 'SINGLE', lots: '0.10', pairId: 3, insured: true, previewId: 'pv-1' })
    expect(body.requestId).toEqual(expect.any(String))
    expect(body.requestId).not.toBe(previewNumber)
    expect(localStorage.getItem(PENDING_KEY)).toBe(body.requestId)
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    expect(wrapper!.get('.banner.info').text()).toBe('策略 #15 · 运行中，请核对实际成交。')
    expect(wrapper!.emitted('refresh')).toHaveLength(1)
    expect(wrapper!.get('.pending-banner').text()).toContain('启动结果待核对，禁止重复提交。')
    expect(allByText(wrapper!, '配置策略')).toHaveLength(0)
  })

  it.each([
    ['a 502 from the service', () => { throw '502:上游不可用' }, '上游不可用'],
    ['a failure without status', () => { throw '请求未完成。' }, '请求未完成。'],
    ['an answer without id', () => ({ status: 'RUNNING' }), '启动结果未确认。'],
    ['an answer without status', () => ({ id: 15 }), '启动结果未确认。'],
  ])('keeps the number after %s and shows the failure on the page', async (_name, handler, message) => {
    fake.service['POST /trading/start'] = handler
    await previewed()
    await startButton().trigger('click')
    await settle()
    expect(localStorage.getItem(PENDING_KEY)).toBe(bodiesOf('/trading/start')[0].requestId)
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    expect(pageError()).toBe(message)
    expect(wrapper!.find('.pending-banner').exists()).toBe(true)
  })

  it.each([
    ['an insurance refusal', '409:投保额度已满', '投保额度已满 请重试，或主动取消投保后重新核对。'],
    ['another refusal', '400:预检已失效', '预检已失效'],
  ])('clears the number after %s and shows it in the dialog', async (_name, failure, message) => {
    fake.service['POST /trading/start'] = () => { throw failure }
    await previewed()
    await startButton().trigger('click')
    await settle()
    expect(localStorage.getItem(PENDING_KEY)).toBeNull()
    expect(wrapper!.find('.pending-banner').exists()).toBe(false)
    expect(wrapper!.get('.dialog-message.error').text()).toBe(message)
    expect(wrapper!.find('.strategy-preview').exists()).toBe(false)
  })

  it('keeps the focus in the dialog when a refused start takes its button away', async () => {
    fake.service['POST /trading/start'] = () => { throw '400:预检已过期，请重新核对。' }
    await previewed()
    const start = startButton().element as HTMLButtonElement
    start.focus()
    await startButton().trigger('click')
    await settle()
    expect(start.isConnected).toBe(false)
    expect(document.activeElement).toBe(wrapper!.get('[role="dialog"]').element)
    // From there Esc closes the dialog as it does from any of its controls, and the focus goes
    // back to the pair's "配置策略", drawn again while the start was out.
    keyDown('Escape')
    await settle()
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    expect(document.activeElement).toBe(byText(wrapper!, '配置策略').element)
  })

  it.each([
    ['the preview has expired on the service clock', { now: NOW + 60_000 }],
    ['the service is no longer healthy', { healthy: false }],
    ['only old positions may be managed', { existingPositionsOnly: true }],
    ['the pair is no longer connected', { workspace: snapshot({ pairs: [pair({ status: 'DISCONNECTED' })] }) }],
  ])('refuses a start pressed when %s, storing and sending nothing', async (_name, change) => {
    await previewed()
    await changeDesk(view, change)
    await settle()
    expect(startButton().attributes('disabled')).toBeDefined()
    ;(startButton().element as HTMLButtonElement).disabled = false
    await startButton().trigger('click')
    await settle()
    expect(wrapper!.get('.dialog-message.error').text()).toBe('当前条件或预检已失效，请重新确认。')
    expect(bodiesOf('/trading/start')).toEqual([])
    expect(localStorage.getItem(PENDING_KEY)).toBeNull()
    expect(wrapper!.find('.pending-banner').exists()).toBe(false)
  })

  it('clears the pending number when the start is refused with 401', async () => {
    fake.service['POST /trading/start'] = () => { throw '401:会话已失效' }
    await previewed()
    await startButton().trigger('click')
    await settle()
    expect(bodiesOf('/trading/start')).toHaveLength(1)
    expect(localStorage.getItem(PENDING_KEY)).toBeNull()
    expect(wrapper!.find('.pending-banner').exists()).toBe(false)
  })

  it('does not send a start whose number cannot be kept', async () => {
    await previewed()
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => { throw new Error('quota') })
    await startButton().trigger('click')
    await settle()
    setItem.mockRestore()
    expect(bodiesOf('/trading/start')).toEqual([])
    expect(wrapper!.get('.dialog-message.error').text()).toBe('无法在本机记录启动请求号，未发送启动。')
  })
})

describe('the pending start', () => {
  beforeEach(() => {
    localStorage.setItem(PENDING_KEY, STORED_NUMBER)
  })

  const requestPath = `GET /trading/requests/${STORED_NUMBER}`

  it('returns with the view after a restart and hides the configuration', async () => {
    await show()
    expect(wrapper!.get('.pending-banner').text()).toContain('启动结果待核对，禁止重复提交。')
    expect(allByText(wrapper!, '配置策略')).toHaveLength(0)
  })

  it('belongs to its user only', async () => {
    await show({ session: { id: 8, username: 'other' } })
    expect(wrapper!.find('.pending-banner').exists()).toBe(false)
  })

  it.each([
    ['FAILED for the paused insurance', { status: 'FAILED', reason: '投保业务已暂停，本机未受理开仓' }, '投保业务已暂停，本机未受理开仓。请重试，或主动取消投保后重新核对。', true],
    ['FAILED with a sentence of its own', { status: 'FAILED', reason: '保证金不足。' }, '保证金不足。请重新配置并确认。', true],
    ['SUCCEEDED', { status: 'SUCCEEDED', reason: '策略 #15' }, '启动请求：已完成 策略 #15', true],
    ['PENDING', { status: 'PENDING' }, '正在等待执行回报，可停止后续开仓。', false],
  ])('is asked about every 5 s and settled by %s', async (_name, answer, text, settled) => {
    fake.service[requestPath] = () => answer
    await show()
    await vi.advanceTimersByTimeAsync(4999)
    expect(fake.serviceCalls()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(fake.serviceCalls()).toEqual([requestPath])
    expect(wrapper!.get('.banner.info').text()).toBe(text)
    expect(localStorage.getItem(PENDING_KEY)).toBe(settled ? null : STORED_NUMBER)
    expect(wrapper!.find('.pending-banner').exists()).toBe(!settled)
    expect(wrapper!.emitted('refresh')?.length ?? 0).toBe(settled ? 1 : 0)
  })

  it('is asked about by the banner button', async () => {
    fake.service[requestPath] = () => ({ status: 'SUCCEEDED' })
    await show()
    await press(wrapper!, '查询原请求')
    expect(fake.serviceCalls()).toEqual([requestPath])
    expect(wrapper!.find('.pending-banner').exists()).toBe(false)
  })

  it.each([
    ['only old positions may be managed', { existingPositionsOnly: true }],
    ['the service is not healthy', { healthy: false }],
  ])('is not asked about while %s, and is once that clears', async (_name, change) => {
    fake.service[requestPath] = () => ({ status: 'PENDING' })
    await show(change)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.serviceCalls()).toEqual([])
    expect(byText(wrapper!, '查询原请求').attributes('disabled')).toBeDefined()
    await wrapper!.setProps(deskProps())
    await vi.advanceTimersByTimeAsync(5000)
    await settle()
    expect(fake.serviceCalls()).toEqual([requestPath])
  })

  it('never overlaps itself when an answer takes longer than 5 s', async () => {
    const answers = [deferred(), deferred()]
    let asked = 0
    fake.service[requestPath] = () => answers[asked++].promise
    await show()
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.serviceCalls()).toEqual([requestPath])
    await vi.advanceTimersByTimeAsync(12_000)
    expect(fake.serviceCalls()).toEqual([requestPath])
    answers[0].resolve({ status: 'PENDING' })
    await settle()
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.serviceCalls()).toEqual([requestPath, requestPath])
  })

  it('is not asked about by the timer while a dialog is open', async () => {
    const stop = deferred()
    fake.service[requestPath] = () => ({ status: 'PENDING' })
    fake.service['POST /trading/stop'] = () => stop.promise
    await show()
    await press(wrapper!, '停止后续开仓')
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.serviceCalls()).toEqual([])
    await press(wrapper!, '确认提交')
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.serviceCalls()).toEqual(['POST /trading/stop'])
    stop.resolve({ ok: true })
    await settle()
    await vi.advanceTimersByTimeAsync(5000)
    await settle()
    expect(fake.serviceCalls()).toEqual(['POST /trading/stop', requestPath])
  })

  it('stops asking once the view is gone', async () => {
    fake.service[requestPath] = () => ({ status: 'PENDING' })
    await show()
    wrapper!.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.serviceCalls()).toEqual([])
  })

  it('keeps the number when the query fails', async () => {
    fake.service[requestPath] = () => { throw '503:服务繁忙' }
    await show()
    await press(wrapper!, '查询原请求')
    expect(pageError()).toBe('服务繁忙')
    expect(localStorage.getItem(PENDING_KEY)).toBe(STORED_NUMBER)
  })
})

describe('the template', () => {
  it('saves the parameters without the pair or the insurance choice and loads them back', async () => {
    await show()
    await configure({ lots: '0.30' })
    await wrapper!.get('input[value="SELL"]').setValue(true)
    await wrapper!.get('input[name="insured"]').setValue(false)
    await press(wrapper!, '保存参数模板')
    expect(JSON.parse(localStorage.getItem(TEMPLATE_KEY)!)).toEqual({
      mode: 'SINGLE', lots: '0.30', direction: 'SELL', totalGroups: 1, stopLoss: '50', takeProfit: '80.5',
    })
    expect(wrapper!.get('[role="dialog"] [role="status"]').text()).toBe('已保存本机参数模板，不保存账号和本次投保选择。')
    await wrapper!.get('[aria-label="关闭"]').trigger('click')
    await press(wrapper!, '配置策略')
    expect((wrapper!.get('input[name="lots"]').element as HTMLInputElement).value).toBe('')
    await press(wrapper!, '读取参数模板')
    expect((wrapper!.get('input[name="lots"]').element as HTMLInputElement).value).toBe('0.30')
    expect((wrapper!.get('input[value="SELL"]').element as HTMLInputElement).checked).toBe(true)
    expect((wrapper!.get('input[name="insured"]').element as HTMLInputElement).checked).toBe(true)
  })

  it('leaves the form as it was when the stored template is damaged', async () => {
    localStorage.setItem(TEMPLATE_KEY, '{"lots":')
    await show()
    await configure({ lots: '0.20' })
    await press(wrapper!, '读取参数模板')
    expect(wrapper!.get('.dialog-message.error').text()).toBe('模板损坏，请重新设置。')
    expect((wrapper!.get('input[name="lots"]').element as HTMLInputElement).value).toBe('0.20')
  })
})
