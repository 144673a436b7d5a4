import { beforeEach, describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import {
  BRIDGE_HEALTH as HEALTH,
  allByText,
  byText,
  deferred,
  dialogText,
  keyDown,
  native,
  postBodies,
  press,
  pressFocused,
  settle,
  type FakeNative,
  type MountedView,
} from './harness'
import { changeDesk, pair, showDesk, snapshot, strategyRecord, type DeskAnswers } from './desk_fixture'

let fake: FakeNative
let view: MountedView
let wrapper: VueWrapper | undefined

beforeEach(() => {
  fake = native()
  fake.commands.bridge_health = () => HEALTH
  fake.service['POST /trading/pairs'] = () => ({ id: 44 })
  for (const action of ['unpair', 'stop', 'close-all', 'close']) fake.service[`POST /trading/${action}`] = () => ({ ok: true })
})

async function show(answers: DeskAnswers = {}) {
  view = await showDesk(answers)
  wrapper = view.wrapper
  return wrapper
}

async function type(name: string, value: string) {
  await wrapper!.get(`input[name="${name}"]`).setValue(value)
}

async function fillWizard(a = 'SIM_A1', b = 'SIM_B1', symbol = 'XAUUSD') {
  await type('accountA', a)
  await type('accountB', b)
  await type('symbol', symbol)
}

function registerButton() {
  return byText(wrapper!, '登记模拟组合')
}

function requestIds(path: string) {
  return postBodies(path).map((body) => body.requestId)
}

describe('the desk', () => {
  it('shows the three metrics through the money format', async () => {
    await show({ workspace: snapshot({ floating: '12.50', settled: 7 }) })
    const values = wrapper!.findAll('.metric-value').map((v) => v.text())
    expect(values).toEqual(['12.50 USD', '—', '1250.50 USDT'])
  })

  it('shows a pair card with its versions and close-all confirmations', async () => {
    await show()
    const card = wrapper!.get('.pair-card').text()
    for (const line of ['XAUUSD', '已连接', '组合 #3', 'A　SIM_A1', 'B　SIM_B1', '登记客户端 2.0.0 · Bridge 2.0.0', '模拟 EA A 1.4 · 支持全平', '模拟 EA B 未上报 · 全平未确认']) {
      expect(card).toContain(line)
    }
    expect(card).not.toContain('请检查双侧心跳')
    expect(wrapper!.get('.pair-card .status-tag').classes()).toContain('positive')
  })

  it('warns on a pair that is not connected and offers no configuration for it', async () => {
    await show({ workspace: snapshot({ pairs: [pair({ status: 'DISCONNECTED' })] }) })
    expect(wrapper!.get('.pair-card').text()).toContain('请检查双侧心跳、版本及全平能力。旧仓仍按原组处理。')
    expect(allByText(wrapper!, '配置策略')).toHaveLength(0)
    expect(allByText(wrapper!, '解除')).toHaveLength(1)
  })

  it('shows a strategy card with its groups', async () => {
    await show()
    const card = wrapper!.get('.strategy-card')
    expect(card.get('.card-head').text()).toBe('#12 · 多组 · 第 2 轮')
    expect(card.get('.card-sub').text().replace(/\s+/g, ' ')).toBe('BUY · 0.10 手 · 3 组 · 运行中')
    const groups = card.findAll('.group-button').map((b) => b.findAll('.group-line').map((l) => l.text().replace(/[ \n\t]+/g, ' ')))
    expect(groups).toEqual([
      ['#31 · 运行中　4.20 USD', '有效 · 3.2 USDT'],
      ['#32 · 已结束　-1.00 USD', '未投保 · 0 USDT　止盈'],
    ])
    expect(wrapper!.get('.column-count').text()).toBe('1 个策略')
  })

  it.each([
    ['RUNNING', true],
    ['OPEN', true],
    ['PAIRED', true],
    ['CLOSING', false],
    ['CLOSED', false],
    ['BLOCKED', false],
  ])('offers closing one group in status %s: %s', async (status, offered) => {
    await show({ workspace: snapshot({ strategies: [strategyRecord({ groups: [{ id: 31, status }] })] }) })
    expect(allByText(wrapper!, '本组全平')).toHaveLength(offered ? 1 : 0)
  })

  it.each([
    ['RUNNING with an open group', 'RUNNING', ['RUNNING', 'CLOSED'], true, true],
    ['STOPPED with an open group', 'STOPPED', ['OPEN', 'BLOCKED'], false, true],
    ['RUNNING with every group finished', 'RUNNING', ['CLOSED', 'BLOCKED'], true, false],
    ['STOPPED without groups', 'STOPPED', [], false, false],
  ])('a strategy %s offers the stop and close-all buttons it should', async (_name, status, groupStatuses, stop, closeAll) => {
    const groups = groupStatuses.map((s, i) => ({ id: 40 + i, status: s }))
    await show({ workspace: snapshot({ strategies: [strategyRecord({ status, groups })] }) })
    expect(allByText(wrapper!, '停止后续开仓')).toHaveLength(stop ? 1 : 0)
    expect(allByText(wrapper!, '手动全平并停止')).toHaveLength(closeAll ? 1 : 0)
  })

  it('shows the empty states and offers the wizard without pairs', async () => {
    await show({ workspace: { pairs: { items: [] }, strategies: [] } })
    expect(wrapper!.text()).toContain('暂无运行策略')
    expect(wrapper!.find('[aria-label="添加账户组合"]').exists()).toBe(false)
    await press(wrapper!, '连接交易账户')
    expect(dialogText(wrapper!)).toContain('连接向导')
  })

  it('reads pairs and strategies given as records with items', async () => {
    await show({ workspace: snapshot({ pairs: { items: [pair()] }, strategies: { items: [strategyRecord()] } }) })
    expect(wrapper!.findAll('.pair-card')).toHaveLength(1)
    expect(wrapper!.findAll('.strategy-card')).toHaveLength(1)
  })

  it('asks for the records section from the empty detail panel', async () => {
    await show()
    await press(wrapper!, '查看历史记录 →')
    expect(wrapper!.emitted('section')).toEqual([['records']])
  })

  it('shows a chosen group inline and gives focus back to its button when the detail closes', async () => {
    fake.service['GET /trading/groups/31'] = () => ({ id: 31, symbol: 'XAUUSD', status: 'RUNNING', orders: [], events: [] })
    await show()
    const groupButton = wrapper!.findAll('.group-button')[0]
    await groupButton.trigger('click')
    await settle()
    expect(wrapper!.find('.detail-empty').exists()).toBe(false)
    expect(wrapper!.get('.group-detail.inline').text()).toContain('订单详情 / #31')
    expect(document.activeElement).toBe(wrapper!.get('.group-detail.inline').element)
    expect(groupButton.attributes('aria-pressed')).toBe('true')
    await wrapper!.get('.group-detail.inline').trigger('keydown', { key: 'Escape' })
    await settle()
    expect(wrapper!.find('.group-detail').exists()).toBe(false)
    expect(document.activeElement).toBe(groupButton.element)
  })
})

describe('the connection wizard', () => {
  it('opens at creation only when onboarding', async () => {
    await show({ onboard: true })
    expect(dialogText(wrapper!)).toContain('连接向导')
    wrapper!.unmount()
    await show({ onboard: false })
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
  })

  it('is opened by openWizard, as the top bar does', async () => {
    await show()
    ;(wrapper!.vm as unknown as { openWizard(): void }).openWizard()
    await settle()
    expect(dialogText(wrapper!)).toContain('Kelo / 双侧模拟')
    expect(dialogText(wrapper!)).toContain('Bridge　待检测')
    expect(allByText(wrapper!, '一键检测')).toHaveLength(1)
  })

  it('checks the bridge and tells the top bar', async () => {
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    expect(dialogText(wrapper!)).toContain('Bridge　已检测 2.0.0 · 本机程序')
    expect(allByText(wrapper!, '重新检测')).toHaveLength(1)
    expect(view.terminalLabels).toEqual(['检查中', '模拟桥接在线'])
    expect(wrapper!.find('.dialog-message.error').exists()).toBe(false)
  })

  it.each([
    ['a bridge with another driver', () => ({ ...HEALTH, driver: 'mt4' }), '桥接版本或模拟模式未确认。'],
    ['a bridge without the simulation flag', () => ({ ...HEALTH, simulation: undefined }), '桥接版本或模拟模式未确认。'],
    ['a native refusal as a bare text', () => { throw '本机桥接程序缺失。' }, '本机桥接程序缺失。'],
    ['a native refusal as an error', () => { throw new Error('桥接未在 5 秒内回答。') }, '桥接未在 5 秒内回答。'],
    ['a refusal without any text', () => { throw 17 }, '无法确认操作结果，请刷新原记录。'],
  ])('reports %s as not passed', async (_name, answer, message) => {
    fake.commands.bridge_health = answer
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    expect(dialogText(wrapper!)).toContain('Bridge　未通过')
    expect(wrapper!.get('.dialog-message.error').text()).toBe(message)
    expect(view.terminalLabels).toEqual(['检查中', '未确认'])
  })

  it.each([
    ['two equal aliases', 'SIM_A1', 'SIM_A1', 'XAUUSD'],
    ['a lower-case alias', 'SIM_a1', 'SIM_B1', 'XAUUSD'],
    ['a symbol of 25 characters', 'SIM_A1', 'SIM_B1', 'X'.repeat(25)],
  ])('keeps registration disabled with %s and shows the hint', async (_name, a, b, symbol) => {
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    await fillWizard(a, b, symbol)
    expect(registerButton().attributes('disabled')).toBeDefined()
    expect(dialogText(wrapper!)).toContain('请填写不同的 SIM_ 别名，后接 1 至 24 位大写字母、数字或下划线。')
  })

  it('trims the fields as typed', async () => {
    await show({ onboard: true })
    await type('accountA', '  SIM_A1 ')
    expect((wrapper!.get('input[name="accountA"]').element as HTMLInputElement).value).toBe('SIM_A1')
  })

  it.each([
    ['before a bridge check', {}, null, '账户与品种格式符合要求；登记前请先点击“一键检测”确认本机模拟桥接。'],
    ['after a bridge check that failed', {}, { ...HEALTH, driver: 'mt4' }, '本机模拟桥接未通过检测，暂不能登记；请重新检测。'],
    ['without a healthy service', { healthy: false }, HEALTH, '模拟服务未确认，暂不能登记。'],
    ['while only old positions may be managed', { existingPositionsOnly: true }, HEALTH, '会话仅允许管理旧仓，暂不能登记新组合。'],
  ])('keeps registration disabled %s and says why under well-formed fields', async (_name, change, health, reason) => {
    await show({ onboard: true, ...change })
    if (health) {
      fake.commands.bridge_health = () => health
      await press(wrapper!, '一键检测')
    }
    await fillWizard()
    const hint = wrapper!.get('.wizard-hint')
    expect(hint.text()).toBe(reason)
    expect(hint.classes()).not.toContain('positive')
    expect(registerButton().attributes('disabled')).toBeDefined()
    expect(registerButton().attributes('aria-describedby')).toBe(hint.attributes('id'))
  })

  it('says the form may be registered only once nothing keeps the button disabled', async () => {
    await show({ onboard: true })
    await fillWizard()
    await press(wrapper!, '一键检测')
    const hint = wrapper!.get('.wizard-hint')
    expect(hint.text()).toBe('账户与品种格式符合要求，连接状态由服务端核验。')
    expect(hint.classes()).toContain('positive')
    expect(registerButton().attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['without a healthy service', { healthy: false }, '请先恢复模拟服务。'],
    ['while only old positions may be managed', { existingPositionsOnly: true }, '请确认两侧模拟别名及桥接状态。'],
  ])('refuses a submitted form %s without a request', async (_name, change, message) => {
    await show({ onboard: true, ...change })
    await press(wrapper!, '一键检测')
    await fillWizard()
    await wrapper!.get('.wizard-form').trigger('submit')
    await settle()
    expect(wrapper!.get('.dialog-message.error').text()).toBe(message)
    expect(fake.serviceCalls()).toEqual([])
  })

  it('registers the pair, closes and asks for a refresh', async () => {
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    await fillWizard()
    expect(registerButton().attributes('disabled')).toBeUndefined()
    await registerButton().trigger('click')
    await settle()
    const call = fake.calls.find((c) => c.args.path === '/trading/pairs')!
    expect(call.args.body).toEqual({ accountA: 'SIM_A1', accountB: 'SIM_B1', symbol: 'XAUUSD', requestId: expect.any(String) })
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    expect(wrapper!.get('.banner.info').text()).toBe('模拟组合 #44 已登记。等待独立模拟执行端的双侧心跳，连接后方可配置策略。')
    expect(wrapper!.emitted('refresh')).toHaveLength(1)
  })

  it('repeats the same request after a failure, and makes a new one after an edit or a reopened dialog', async () => {
    fake.service['POST /trading/pairs'] = () => { throw '503:服务繁忙' }
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    await fillWizard()
    await registerButton().trigger('click')
    await settle()
    expect(wrapper!.get('.dialog-message.error').text()).toBe('服务繁忙')
    await registerButton().trigger('click')
    await settle()
    await type('symbol', 'EURUSD')
    await registerButton().trigger('click')
    await settle()
    await wrapper!.get('[aria-label="关闭"]').trigger('click')
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    ;(wrapper!.vm as unknown as { openWizard(): void }).openWizard()
    await settle()
    await press(wrapper!, '重新检测')
    await registerButton().trigger('click')
    await settle()
    const ids = requestIds('/trading/pairs')
    expect(ids).toHaveLength(4)
    expect(ids[1]).toBe(ids[0])
    expect(new Set(ids).size).toBe(3)
  })

  it('gives the focus to the desk\'s way into the wizard when the onboarding wizard closes', async () => {
    await show({ onboard: true })
    await wrapper!.get('[role="dialog"]').trigger('keydown', { key: 'Escape' })
    await settle()
    expect(document.activeElement?.getAttribute('aria-label')).toBe('添加账户组合')
  })

  it('gives the focus back to the control that opened a dialog', async () => {
    await show()
    const opener = byText(wrapper!, '停止后续开仓')
    ;(opener.element as HTMLElement).focus()
    await opener.trigger('click')
    await settle()
    expect(wrapper!.get('[role="dialog"]').element.contains(document.activeElement)).toBe(true)
    await wrapper!.get('[role="dialog"]').trigger('keydown', { key: 'Escape' })
    await settle()
    expect(document.activeElement).toBe(opener.element)
  })

  it('skips to the records', async () => {
    await show({ onboard: true })
    await press(wrapper!, '跳过，浏览历史')
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    expect(wrapper!.emitted('section')).toEqual([['records']])
  })

  it.each([
    [
      'a bridge check',
      async (answer: Promise<unknown>) => {
        fake.commands.bridge_health = () => answer
        await press(wrapper!, '一键检测')
      },
      () => HEALTH,
      () => {
        expect(dialogText(wrapper!)).toContain('Bridge　已检测 2.0.0 · 本机程序')
        expect(view.terminalLabels).toEqual(['检查中', '模拟桥接在线'])
      },
    ],
    [
      'a registration',
      async (answer: Promise<unknown>) => {
        fake.service['POST /trading/pairs'] = () => answer
        await press(wrapper!, '一键检测')
        await fillWizard()
        await press(wrapper!, '登记模拟组合')
      },
      () => ({ id: 44 }),
      () => {
        expect(wrapper!.get('.banner.info').text()).toContain('模拟组合 #44 已登记。')
        expect(wrapper!.emitted('refresh')).toHaveLength(1)
      },
    ],
  ])('refuses skipping to the records while %s runs, and its answer still lands', async (_name, arrange, reply, landed) => {
    const answer = deferred()
    await show({ onboard: true })
    await arrange(answer.promise)
    const skip = byText(wrapper!, '跳过，浏览历史')
    expect(skip.attributes('disabled')).toBeDefined()
    ;(skip.element as HTMLButtonElement).disabled = false
    await skip.trigger('click')
    await settle()
    expect(wrapper!.emitted('section')).toBeUndefined()
    answer.resolve(reply())
    await settle()
    landed()
    expect(wrapper!.emitted('section')).toBeUndefined()
  })

  it('refuses to close while busy and closes from the scrim once the check is over', async () => {
    const answer = deferred()
    fake.commands.bridge_health = () => answer.promise
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    const dialog = wrapper!.get('[role="dialog"]')
    expect(wrapper!.get('[aria-label="关闭"]').attributes('disabled')).toBeDefined()
    await dialog.trigger('keydown', { key: 'Escape' })
    await wrapper!.get('.modal-scrim').trigger('pointerdown')
    await wrapper!.get('.modal-scrim').trigger('click')
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(true)
    answer.resolve(HEALTH)
    await settle()
    await wrapper!.get('.modal-scrim').trigger('pointerdown')
    await wrapper!.get('.modal-scrim').trigger('click')
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
  })
})

describe('confirmations', () => {
  it.each([
    ['解除', 'unpair', '#3', '解除该账户组合，运行中的组合须先由服务端核对。', { id: 3 }],
    ['停止后续开仓', 'stop', '#12', '停止后续开仓，保留现有仓位保护。', { id: 12 }],
    ['手动全平并停止', 'close-all', '#12', '停止本策略后续开仓并请求所有组双侧全平。实际手动平仓的组不参与理赔，已生效保费不退。其他策略不受影响。', { id: 12 }],
    ['本组全平', 'close', '#31', '仅全平本组 A/B 双侧，实际手动平仓后本组不赔，已生效保费不退。', { groupId: 31 }],
  ])('"%s" confirms and sends %s', async (button, action, target, text, body) => {
    await show()
    await press(wrapper!, button)
    expect(wrapper!.get('[role="dialog"] h2').text()).toBe(`确认操作 · ${target}`)
    expect(dialogText(wrapper!)).toContain(text)
    await press(wrapper!, '确认提交')
    const call = fake.calls.find((c) => c.args.path === `/trading/${action}`)!
    expect(call.args).toMatchObject({ method: 'POST', body: { ...body, requestId: expect.any(String) } })
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false)
    expect(wrapper!.get('.banner.info').text()).toBe('已受理，请核对订单和成交记录。')
    expect(wrapper!.emitted('refresh')).toHaveLength(1)
  })

  it('keeps the dialog and its request number after a failure', async () => {
    let calls = 0
    fake.service['POST /trading/stop'] = () => {
      if (++calls === 1) throw '502:上游不可用'
      return { ok: true }
    }
    await show()
    await press(wrapper!, '停止后续开仓')
    await press(wrapper!, '确认提交')
    expect(wrapper!.get('.dialog-message.error').text()).toBe('上游不可用')
    expect(wrapper!.find('.banner.error').exists()).toBe(false)
    await press(wrapper!, '确认提交')
    const ids = requestIds('/trading/stop')
    expect(ids).toHaveLength(2)
    expect(ids[1]).toBe(ids[0])
    await press(wrapper!, '停止后续开仓')
    await press(wrapper!, '确认提交')
    expect(new Set(requestIds('/trading/stop')).size).toBe(2)
  })

  it('disables the confirmation without a healthy service', async () => {
    await show({ healthy: false })
    await press(wrapper!, '停止后续开仓')
    expect(byText(wrapper!, '确认提交').attributes('disabled')).toBeDefined()
  })

  it('while only old positions may be managed, hides unpair and configure but still stops and closes', async () => {
    await show({ existingPositionsOnly: true })
    expect(allByText(wrapper!, '解除')).toHaveLength(0)
    expect(allByText(wrapper!, '配置策略')).toHaveLength(0)
    for (const button of ['停止后续开仓', '本组全平', '手动全平并停止']) {
      await press(wrapper!, button)
      await press(wrapper!, '确认提交')
    }
    expect(fake.serviceCalls()).toEqual(['POST /trading/stop', 'POST /trading/close', 'POST /trading/close-all'])
  })

  it('refuses an unpair confirmed after the session turned to old positions only', async () => {
    await show()
    await press(wrapper!, '解除')
    await wrapper!.setProps({ existingPositionsOnly: true })
    await press(wrapper!, '确认提交')
    expect(wrapper!.get('.dialog-message.error').text()).toBe('会话仅允许管理旧仓。')
    expect(fake.serviceCalls()).toEqual([])
  })

  it.each(['解除', '停止后续开仓', '手动全平并停止', '本组全平'])('"%s" opens on "取消", so Enter alone carries nothing out', async (button) => {
    await show()
    await press(wrapper!, button)
    expect(document.activeElement).toBe(byText(wrapper!, '取消').element)
  })

  it('says why the confirmation is disabled without a healthy service', async () => {
    await show({ healthy: false })
    await press(wrapper!, '停止后续开仓')
    expect(wrapper!.get('.modal-foot .disabled-reason').text()).toBe('模拟服务未确认，暂不能提交。')
  })

  it('ignores a second press while the first request runs', async () => {
    const answer = deferred()
    fake.service['POST /trading/stop'] = () => answer.promise
    await show()
    await press(wrapper!, '停止后续开仓')
    const confirm = byText(wrapper!, '确认提交')
    await confirm.trigger('click')
    await confirm.trigger('click')
    answer.resolve({ ok: true })
    await settle()
    expect(fake.serviceCalls()).toEqual(['POST /trading/stop'])
  })
})

describe('a desk without a confirmed snapshot', () => {
  const FAILED = { workspace: null, overview: null, existingPositionsOnly: true, syncFailure: '交易台暂不可用' }
  const CONFIRMED_AT = Date.UTC(2026, 0, 10, 7, 58)
  const finished = strategyRecord({ id: 14, status: 'CLOSED', groups: [{ id: 40, status: 'CLOSED', pnl: '1.00' }] })
  const stopping = strategyRecord({ id: 15, status: 'STOPPED', groups: [{ id: 41, status: 'RUNNING', pnl: '2.00' }] })
  const lastConfirmed = { workspace: snapshot({ strategies: [strategyRecord(), finished, stopping] }), at: CONFIRMED_AT }

  it('is drawn as unknown, never as empty, and says since when', async () => {
    await show({ ...FAILED, lastConfirmed })
    const text = wrapper!.text()
    for (const empty of ['连接交易账户', '0 个策略', '暂无运行策略']) expect(text).not.toContain(empty)
    expect(wrapper!.get('.desk-unconfirmed-line').text()).toBe('交易台数据未能确认，最近一次确认于 2026年1月10日 15:58（北京时间）。')
    expect(wrapper!.get('.desk-unconfirmed-line').attributes('role')).toBe('status')
    expect(wrapper!.get('.pairs-column').text()).toContain('账户组合未能确认。')
    expect(wrapper!.get('.strategies-column .column-count').text()).toBe('—')
    expect(wrapper!.findAll('.metric-value').map((v) => v.text())).toEqual(['—', '—', '—'])
  })

  it('offers only the stop and close-all of what the last confirmed snapshot showed running', async () => {
    await show({ ...FAILED, lastConfirmed })
    const cards = wrapper!.findAll('.strategy-card')
    expect(cards.map((card) => card.get('.card-head strong').text())).toEqual(['#12 · 多组 · 第 2 轮', '#15 · 多组 · 第 2 轮'])
    expect(cards.every((card) => card.classes().includes('last-known') && card.text().includes('最近确认'))).toBe(true)
    expect(cards.map((card) => card.findAll('button').map((b) => b.text()))).toEqual([['停止后续开仓', '手动全平并停止'], ['手动全平并停止']])
    for (const absent of ['配置策略', '解除', '本组全平']) expect(allByText(wrapper!, absent)).toHaveLength(0)
    expect(wrapper!.find('.group-button').exists()).toBe(false)
    expect(wrapper!.find('[aria-label="添加账户组合"]').exists()).toBe(false)
  })

  it('stops a last confirmed strategy, saying that the service checks it', async () => {
    await show({ ...FAILED, lastConfirmed })
    await press(wrapper!, '停止后续开仓')
    expect(dialogText(wrapper!)).toContain('交易台数据未能确认：本操作针对最近确认的策略，由服务端按其当前状态核验。')
    await press(wrapper!, '确认提交')
    expect(postBodies('/trading/stop')).toEqual([{ id: 12, requestId: expect.any(String) }])
    expect(wrapper!.emitted('refresh')).toHaveLength(1)
  })

  it('says so when nothing was confirmed in this session', async () => {
    await show(FAILED)
    expect(wrapper!.get('.desk-unconfirmed-line').text()).toBe('交易台数据未能确认，本次登录尚无已确认的数据。')
    expect(wrapper!.get('.strategies-column').text()).toContain('运行策略未能确认。')
    expect(wrapper!.find('.strategy-card').exists()).toBe(false)
  })

  it('is being read, not empty and not failed, before its first snapshot', async () => {
    await show({ workspace: null })
    expect(wrapper!.find('.desk-unconfirmed-line').exists()).toBe(false)
    expect(wrapper!.find('.empty-state:not(.detail-empty)').exists()).toBe(false)
    expect(wrapper!.get('.pairs-column').text()).toContain('正在读取交易台数据…')
  })

  it('is drawn as usual again with the next snapshot', async () => {
    await show({ ...FAILED, lastConfirmed })
    await changeDesk(view, { workspace: snapshot(), syncFailure: null, existingPositionsOnly: false })
    expect(wrapper!.find('.desk-unconfirmed-line').exists()).toBe(false)
    expect(wrapper!.find('.last-known').exists()).toBe(false)
    expect(wrapper!.findAll('.group-button')).toHaveLength(2)
  })
})

describe('the chosen group as the desk changes', () => {
  let reads = 0

  function groupAnswer(status: string, pnl: string) {
    return { id: 31, symbol: 'XAUUSD', status, pnl, orders: [], events: [] }
  }

  function deskWith(status: string, pnl: string) {
    return snapshot({ strategies: [strategyRecord({ groups: [{ id: 31, status, pnl }, { id: 32, status: 'CLOSED', pnl: '-1.00' }] })] })
  }

  async function choose() {
    reads = 0
    fake.service['GET /trading/groups/31'] = () => (reads++, groupAnswer('RUNNING', '4.20'))
    await show({ workspace: deskWith('RUNNING', '4.20') })
    await wrapper!.findAll('.group-button')[0].trigger('click')
    await settle()
    expect(reads).toBe(1)
  }

  it.each([
    ['its status', 'CLOSED', '4.20', '已结束'],
    ['its result', 'RUNNING', '9.80', '运行中'],
  ])('is read again, once, when a snapshot shows %s changed', async (_name, status, pnl, label) => {
    await choose()
    fake.service['GET /trading/groups/31'] = () => (reads++, groupAnswer(status, pnl))
    await changeDesk(view, { workspace: deskWith(status, pnl) })
    await settle()
    expect(reads).toBe(2)
    expect(wrapper!.get('.group-detail-title').text().replace(/\s+/g, ' ')).toBe(`XAUUSD · ${label} · ${pnl} USD`)
  })

  it('is read again when the desk comes back changed after it could not be confirmed', async () => {
    await choose()
    await changeDesk(view, { workspace: null, syncFailure: '交易台暂不可用' })
    await settle()
    expect(reads).toBe(1)
    fake.service['GET /trading/groups/31'] = () => (reads++, groupAnswer('CLOSED', '8.00'))
    await changeDesk(view, { workspace: deskWith('CLOSED', '8.00'), syncFailure: null })
    await settle()
    expect(reads).toBe(2)
  })

  it('is not read again for a snapshot in which it did not change', async () => {
    await choose()
    await changeDesk(view, { workspace: snapshot({ strategies: [strategyRecord({ groups: [{ id: 31, status: 'RUNNING', pnl: '4.20' }, { id: 32, status: 'CLOSED', pnl: '5.00' }] })] }) })
    await settle()
    expect(reads).toBe(1)
  })

  it('keeps the group shown while it is read again, and keeps only the newest answer', async () => {
    await choose()
    const slow = deferred()
    fake.service['GET /trading/groups/31'] = () => (reads++, slow.promise)
    await changeDesk(view, { workspace: deskWith('RUNNING', '5.00') })
    await settle()
    expect(wrapper!.get('.group-detail-title').text()).toContain('4.20 USD')
    expect(wrapper!.text()).not.toContain('正在读取…')
    fake.service['GET /trading/groups/31'] = () => (reads++, groupAnswer('CLOSED', '6.00'))
    await changeDesk(view, { workspace: deskWith('CLOSED', '6.00') })
    await settle()
    slow.resolve(groupAnswer('RUNNING', '5.00'))
    await settle()
    expect(reads).toBe(3)
    expect(wrapper!.get('.group-detail-title').text().replace(/\s+/g, ' ')).toBe('XAUUSD · 已结束 · 6.00 USD')
  })
})

describe('the detail drawer of a narrower window', () => {
  async function openDetail() {
    fake.service['GET /trading/groups/31'] = () => ({ id: 31, symbol: 'XAUUSD', status: 'RUNNING', orders: [], events: [] })
    await show()
    return pressFocused(wrapper!.findAll('.group-button')[0])
  }

  // The page tests' window is 1024 px wide, where the detail is a drawer.
  it('lies over a scrim and keeps Tab inside it', async () => {
    await openDetail()
    expect(wrapper!.find('.detail-scrim').exists()).toBe(true)
    const pane = wrapper!.get('.detail-column').element
    const buttons = wrapper!.findAll('.detail-column button').map((b) => b.element as HTMLElement)
    buttons.at(-1)!.focus()
    keyDown('Tab')
    expect(document.activeElement).toBe(buttons[0])
    keyDown('Tab', true)
    expect(document.activeElement).toBe(buttons.at(-1))
    ;(wrapper!.findAll('.pair-card button')[0].element as HTMLElement).focus()
    expect(pane.contains(document.activeElement)).toBe(true)
  })

  it.each([
    ['Esc, wherever the focus is in it', async () => keyDown('Escape')],
    ['the scrim', async () => wrapper!.get('.detail-scrim').trigger('click')],
  ])('closes on %s and gives the focus back to the group', async (_name, close) => {
    const opener = await openDetail()
    ;(wrapper!.get('.group-detail-actions button').element as HTMLElement).focus()
    await close()
    await settle()
    expect(wrapper!.find('.group-detail').exists()).toBe(false)
    expect(document.activeElement).toBe(opener)
  })
})

describe('the dialog frame', () => {
  function namesIn(selector: string) {
    return wrapper!
      .findAll(`.modal-box > ${selector} button`)
      .map((b) => b.text().replace(/\s+/g, ' ').trim())
      .filter((name) => name !== '')
  }

  it.each([
    [
      'the wizard',
      async () => {
        fake.commands.bridge_health = () => { throw '本机桥接程序缺失。' }
        await show({ onboard: true })
        await press(wrapper!, '一键检测')
      },
      ['跳过，浏览历史', '登记模拟组合'],
      '本机桥接程序缺失。',
    ],
    [
      'the strategy dialog with a preview',
      async () => {
        fake.service['POST /trading/preview'] = () => ({ allowed: true, previewId: 'pv-1', marginA: '1', marginB: '1' })
        await show()
        await press(wrapper!, '配置策略')
        await type('lots', '0.10')
        await type('stopLoss', '50')
        await type('takeProfit', '80')
        await press(wrapper!, '核对启动条件')
        await press(wrapper!, '保存参数模板')
      },
      ['核对启动条件', '确认启动策略'],
      '已保存本机参数模板，不保存账号和本次投保选择。',
    ],
    [
      'a confirmation',
      async () => {
        fake.service['POST /trading/stop'] = () => { throw '503:服务繁忙' }
        await show()
        await press(wrapper!, '停止后续开仓')
        await press(wrapper!, '确认提交')
      },
      ['取消', '确认提交'],
      '服务繁忙',
    ],
  ])('keeps the actions and the messages of %s in its foot, outside the scrolling body', async (_name, arrange, actions, message) => {
    await arrange()
    expect(namesIn('.modal-foot')).toEqual(actions)
    expect(namesIn('.modal-body').filter((name) => actions.includes(name))).toEqual([])
    expect(wrapper!.get('.modal-box > .modal-foot .dialog-message').text()).toBe(message)
    expect(wrapper!.find('.modal-box > .modal-body .dialog-message').exists()).toBe(false)
  })

  it('submits the form it belongs to from the foot', async () => {
    fake.service['POST /trading/preview'] = () => ({ allowed: true, previewId: 'pv-1' })
    await show({ onboard: true })
    await press(wrapper!, '一键检测')
    await fillWizard()
    await press(wrapper!, '登记模拟组合')
    expect(fake.serviceCalls()).toEqual(['POST /trading/pairs'])
    await press(wrapper!, '配置策略')
    await type('lots', '0.10')
    await type('stopLoss', '50')
    await type('takeProfit', '80')
    await press(wrapper!, '核对启动条件')
    expect(fake.serviceCalls()).toEqual(['POST /trading/pairs', 'POST /trading/preview'])
  })
})

describe('motion', () => {
  const PENDING = { 'kelo-pending-7': '5f0c3a7e-2b1d-4c9e-8f6a-1b2c3d4e5f60' }

  it.each([
    ['an idle desk with a pending start', PENDING, async () => {}, []],
    [
      'a recovery query that is out',
      PENDING,
      async () => {
        fake.service['GET /trading/requests/5f0c3a7e-2b1d-4c9e-8f6a-1b2c3d4e5f60'] = () => deferred().promise
        await press(wrapper!, '查询原请求')
      },
      ['pending-banner'],
    ],
    [
      'a bridge check that is out',
      {},
      async () => {
        fake.commands.bridge_health = () => deferred().promise
        await wrapper!.get('[aria-label="添加账户组合"]').trigger('click')
        await press(wrapper!, '一键检测')
      },
      ['wizard-checks'],
    ],
    [
      'a registration that is out after a check',
      {},
      async () => {
        fake.service['POST /trading/pairs'] = () => deferred().promise
        await wrapper!.get('[aria-label="添加账户组合"]').trigger('click')
        await press(wrapper!, '一键检测')
        await fillWizard()
        await press(wrapper!, '登记模拟组合')
      },
      [],
    ],
  ])('turns only the icon of the operation that runs: %s', async (_name, stored, arrange, spinning) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    await show()
    await arrange()
    const places = wrapper!.findAll('.spin').map((icon) => {
      const holder = icon.element.closest('.pending-banner, .wizard-checks')
      return holder ? holder.classList[holder.classList.length - 1] : 'elsewhere'
    })
    expect(places).toEqual(spinning)
  })
})
