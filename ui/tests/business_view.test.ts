import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import BusinessView from '../src/views/account/BusinessView.vue'
import { parseOverview } from '../src/api/users'
import {
  DEVICE,
  allByText,
  byText,
  decodeQr,
  deferred,
  mountView as mountWithShell,
  native,
  postBodies,
  premiumOrder,
  serviceKey,
  settle,
  type FakeNative,
  type MountedView,
} from './harness'

const NOW = Date.parse('2026-01-01T00:10:00Z')
const ADDRESS = '0x' + 'a1'.repeat(20)
const SESSION = { id: 2, username: 'trader', deviceId: DEVICE, expiresAt: '2026-02-01T00:00:00Z' }
const OVERVIEW = {
  serverTime: '2026-01-01T00:10:00Z',
  assets: { available: '120.5', premium: '100', withdrawable: '20', frozen: '0', points: 100 },
  totpEnabled: true,
  payoutAddress: ADDRESS,
  level: 'V1',
}
const LIST = (path: string, query = 'page=1&size=20') => serviceKey(`GET ${path}?${query}`)

let fake: FakeNative
let view: MountedView
let wrapper: VueWrapper | undefined
let clipboard: { writeText: ReturnType<typeof vi.fn> }

function answer(items: Record<string, unknown>[], total = items.length) {
  return { items, total }
}

function serveEmptyLists() {
  for (const path of ['/assets/ledger', '/assets/withdrawals', '/payments/sources', '/insurance/claims', '/users/messages', '/users/rewards', '/users/devices', '/team/members', '/team/commissions', '/trading/records']) {
    fake.service[LIST(path)] = () => answer([])
  }
  fake.service[LIST('/payments/orders', 'page=1&size=20&purpose=PREMIUM')] = () => answer([])
  fake.service['GET /team/overview'] = () => ({ level: 'L2', memberCount: 3, commission: '1.5', shareholder: false, inviteCode: 'K7' })
}

/** The account centre on `route` with the overview answer `overview`, as the shell shows it. */
async function mountView({ overview = OVERVIEW as Record<string, unknown>, ...props }: Record<string, unknown> = {}) {
  view = await mountWithShell(
    BusinessView,
    {
      route: 'assets',
      overview: parseOverview(overview as Record<string, unknown>),
      session: SESSION,
      healthy: true,
      existingPositionsOnly: false,
      theme: 'system',
      ...props,
    },
    { now: NOW },
  )
  wrapper = view.wrapper
  return wrapper
}

/** The shell's flags change, or its clock moves. */
async function change({ now, ...props }: { now?: number; healthy?: boolean; existingPositionsOnly?: boolean }) {
  if (now !== undefined) view.setNow(now)
  await wrapper!.setProps(props)
}

function button(text: string) {
  return byText(wrapper!, text)
}

function hasButton(text: string, within: 'page' | 'dialog' = 'page') {
  return allByText(within === 'dialog' ? dialog() : wrapper!, text).length > 0
}

async function click(text: string) {
  await button(text).trigger('click')
  await settle()
}

function dialog() {
  return wrapper!.find('[role="dialog"]')
}

async function fill(label: string, value: string) {
  const field = wrapper!.findAll('label.field').find((l) => l.text().includes(label))
  if (!field) throw new Error(`no field ${label}`)
  await field.get('input').setValue(value)
}

async function submitForm() {
  await wrapper!.get('form.action-form').trigger('submit')
  await settle()
}

function cells() {
  return wrapper!.findAll('tbody tr').map((tr) => tr.findAll('td').map((td) => td.text()))
}

beforeEach(() => {
  fake = native()
  serveEmptyLists()
  clipboard = { writeText: vi.fn(async () => undefined) }
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true })
})

describe('sections and tabs', () => {
  it.each([
    ['records', ['交易记录', '盈亏日历']],
    ['assets', ['资金流水', '保费订单', '提现记录', '付款来源']],
    ['claims', ['理赔记录']],
    ['team', ['团队成员', '佣金明细']],
    ['messages', ['消息与公告', '积分奖励']],
    ['profile', ['登录设备']],
    ['simulation', ['本地自检']],
  ])('shows the tabs of %s in order with the first open', async (route, titles) => {
    await mountView({ route })
    const tabs = wrapper!.findAll('[role="tab"]')
    expect(tabs.map((t) => t.text())).toEqual(titles)
    expect(tabs[0].attributes('aria-selected')).toBe('true')
  })

  it('re-enters the first tab at page 1 when the section, the user or the device changes', async () => {
    fake.service[LIST('/assets/withdrawals', 'page=2&size=20')] = () => answer([], 30)
    fake.service[LIST('/assets/withdrawals')] = () => answer([], 30)
    await mountView()
    await click('提现记录')
    await click('下一页')
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/assets/withdrawals', 'page=2&size=20'))

    await wrapper!.setProps({ route: 'team' })
    await settle()
    await wrapper!.setProps({ route: 'assets' })
    await settle()
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/assets/ledger'))
    expect(wrapper!.get('[aria-selected="true"]').text()).toBe('资金流水')

    const before = fake.calls.length
    await wrapper!.setProps({ session: { ...SESSION, deviceId: 'another-device' } })
    await settle()
    expect(fake.serviceCalls().slice(before - fake.calls.length)).toEqual([LIST('/assets/ledger')])
  })

  it('shows a list answer without items or an integer total as malformed, with no rows', async () => {
    fake.service[LIST('/assets/ledger')] = () => ({ items: [{ type: 'TOP_UP' }], total: '1' })
    await mountView()
    expect(wrapper!.get('[role="alert"]').text()).toContain('列表响应格式异常，请重试。')
    expect(wrapper!.find('tbody').exists()).toBe(false)
    expect(wrapper!.text()).toContain('暂无记录')
  })

  it('shows a failed load with its message, or the fallback when it has none', async () => {
    fake.service[LIST('/assets/ledger')] = () => {
      throw '503:服务繁忙'
    }
    await mountView()
    expect(wrapper!.get('[role="alert"]').text()).toContain('服务繁忙')
    fake.service[LIST('/assets/ledger')] = () => {
      throw { code: 1 }
    }
    await (wrapper!.vm as unknown as { load: () => Promise<void> }).load()
    await settle()
    expect(wrapper!.get('[role="alert"]').text()).toContain('操作未完成，请检查服务状态后重试。')
  })

  it('never fills the new tab with a late answer for the previous one', async () => {
    const late = deferred()
    fake.service[LIST('/assets/ledger')] = () => late.promise
    fake.service[LIST('/assets/withdrawals')] = () => answer([{ id: 81, amount: '5', status: 'PAID' }])
    await mountView()
    await click('提现记录')
    late.resolve(answer([{ type: 'LATE', amount: '1' }, { type: 'LATE', amount: '2' }]))
    await settle()
    expect(cells()).toHaveLength(1)
    expect(cells()[0][0]).toBe('81')
    expect(wrapper!.text()).toContain('1 条服务端记录')
  })

  it('keeps the newest of two loads of the same tab', async () => {
    const first = deferred()
    fake.service[LIST('/assets/ledger')] = () => first.promise
    await mountView()
    fake.service[LIST('/assets/ledger')] = () => answer([{ type: 'NEW', amount: '2' }], 1)
    await (wrapper!.vm as unknown as { load: () => Promise<void> }).load()
    await settle()
    first.reject('503:旧请求失败')
    await settle()
    expect(cells()[0][0]).toBe('NEW')
    expect(wrapper!.find('[role="alert"]').exists()).toBe(false)
  })
})

describe('DataTable in the account centre', () => {
  it.each([
    [41, 3],
    [20, 1],
    [0, 1],
  ])('pages %i rows into %i pages and stops at the last', async (total, pages) => {
    for (let page = 1; page <= pages; page++) {
      fake.service[LIST('/assets/ledger', `page=${page}&size=20`)] = () => answer([{ type: `P${page}`, amount: '1' }], total)
    }
    await mountView()
    expect(wrapper!.text()).toContain(`第 1 / ${pages} 页`)
    expect(button('上一页').attributes('disabled')).toBeDefined()
    for (let page = 2; page <= pages; page++) await click('下一页')
    expect(wrapper!.text()).toContain(`第 ${pages} / ${pages} 页`)
    expect(button('下一页').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['a page that failed', () => { throw '503:服务繁忙' }],
    ['a page that answered a smaller total', () => answer([{ type: 'P3', amount: '1' }], 1)],
  ])('leaves a way back from %s: the enabled "上一页" loads the page before', async (_name, third) => {
    for (const page of [1, 2]) fake.service[LIST('/assets/ledger', `page=${page}&size=20`)] = () => answer([{ type: `P${page}`, amount: '1' }], 60)
    fake.service[LIST('/assets/ledger', 'page=3&size=20')] = third
    await mountView()
    await click('下一页')
    await click('下一页')
    expect(wrapper!.text()).toContain('第 3 / 1 页')
    expect(button('上一页').attributes('disabled')).toBeUndefined()
    await click('上一页')
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/assets/ledger', 'page=2&size=20'))
    expect(wrapper!.text()).toContain('第 2 / 3 页')
    expect(cells()[0][0]).toBe('P2')
  })

  it('filters the current page by any field, ignoring case, without a request', async () => {
    fake.service[LIST('/trading/records')] = () => answer([
      { id: 1, symbol: 'EURUSD', accountA: 'SIM_A1' },
      { id: 2, symbol: 'XAUUSD', accountA: 'SIM_B7' },
    ])
    await mountView({ route: 'records' })
    const calls = fake.calls.length
    await wrapper!.get('input[type="search"]').setValue(' sim_a ')
    await wrapper!.get('form[role="search"]').trigger('submit')
    await settle()
    expect(cells().map((row) => row[0])).toEqual(['1'])
    expect(fake.calls.length).toBe(calls)
  })

  it.each([
    ['the open tab is chosen again', async () => click('交易记录')],
    ['the records filters are reset', async () => click('重置')],
  ])('empties the page filter, field and rows alike, when %s', async (_case, reopen) => {
    fake.service[LIST('/trading/records')] = () => answer([
      { id: 1, symbol: 'EURUSD' },
      { id: 2, symbol: 'XAUUSD' },
    ])
    await mountView({ route: 'records' })
    await wrapper!.get('input[type="search"]').setValue('xau')
    await wrapper!.get('form[role="search"]').trigger('submit')
    await settle()
    expect(cells().map((row) => row[0])).toEqual(['2'])
    await reopen()
    expect((wrapper!.get('input[type="search"]').element as HTMLInputElement).value).toBe('')
    expect(cells().map((row) => row[0])).toEqual(['1', '2'])
  })

  it('shows money in the row currency, shortens long hashes and marks booleans', async () => {
    const hash = '0x' + '9'.repeat(64)
    fake.service[LIST('/assets/ledger')] = () => answer([{ type: 'FEE', amount: '-1.5', currency: 'USD', account: 'AVAILABLE', balance: '98.5', createdAt: 'bad' }])
    fake.service[LIST('/assets/withdrawals')] = () => answer([{ id: 4, amount: '3', txHash: hash, status: 'PAID' }])
    await mountView()
    expect(cells()[0]).toEqual(['FEE', '-1.5 USD', 'USD', '可用余额', '98.5 USD', '—', ''])
    await click('提现记录')
    const row = cells()[0]
    expect(row[4]).toBe(`${hash.slice(0, 14)}…${hash.slice(-5)}`)
    await click('查看详情')
    // The detail line is the label, a full-width space and the whole value.
    expect(dialog().text()).toContain(`凭证　${hash}`)
  })
})

describe('records filters and calendar', () => {
  it('sends the records filters, and the reset empties them and returns to page 1', async () => {
    const filtered = 'page=1&size=20&from=2026-01-01&to=2026-01-31&strategyId=S1&groupId=12&ticket=7'
    fake.service[LIST('/trading/records', filtered)] = () => answer([{ id: 12 }])
    await mountView({ route: 'records' })
    await fill('起始日期', '2026-01-01')
    await fill('结束日期', '2026-01-31')
    await fill('策略编号', ' S1 ')
    await fill('组号', '12')
    await fill('票号', '7')
    await wrapper!.get('form.records-filters').trigger('submit')
    await settle()
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/trading/records', filtered))
    await click('重置')
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/trading/records'))
    expect(wrapper!.findAll('form.records-filters input').map((i) => (i.element as HTMLInputElement).value)).toEqual(['', '', '', '', ''])
  })

  it('turns pages with the filters last applied, never with what is only typed', async () => {
    const applied = 'from=2026-01-01&strategyId=S1'
    for (const query of [
      'page=1&size=20',
      'page=2&size=20',
      `page=1&size=20&${applied}`,
      `page=2&size=20&${applied}`,
    ]) {
      fake.service[LIST('/trading/records', query)] = () => answer([{ id: 1 }], 30)
    }
    await mountView({ route: 'records' })
    await fill('策略编号', 'S9')
    await click('下一页')
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/trading/records', 'page=2&size=20'))
    await fill('起始日期', '2026-01-01')
    await fill('策略编号', 'S1')
    await wrapper!.get('form.records-filters').trigger('submit')
    await settle()
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/trading/records', `page=1&size=20&${applied}`))
    await fill('组号', '12')
    await click('下一页')
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/trading/records', `page=2&size=20&${applied}`))
    await (wrapper!.vm as unknown as { load: () => Promise<void> }).load()
    await settle()
    expect(fake.serviceCalls().at(-1)).toBe(LIST('/trading/records', `page=2&size=20&${applied}`))
  })

  it('draws a month beginning on Sunday after six blanks with each day result in USD', async () => {
    fake.service['GET /trading/calendar?month=2026-02'] = () => [{ day: '2026-02-01', pnl: '-12.5' }, { day: '2026-02-03', pnl: '4' }]
    fake.service['GET /trading/calendar?month=2026-01'] = () => []
    await mountView({ route: 'records' })
    await click('盈亏日历')
    expect(fake.serviceCalls().at(-1)).toBe('GET /trading/calendar?month=2026-01')
    const input = wrapper!.get('input[type="month"]')
    await input.setValue('2026-02')
    await input.trigger('change')
    await settle()
    const days = wrapper!.findAll('.calendar-grid td')
    expect(days.slice(0, 6).every((td) => td.classes('blank'))).toBe(true)
    expect(days[6].text()).toBe('01-12.5 USD')
    expect(days[6].classes()).toContain('negative')
    expect(days[7].text()).toBe('02—')
    expect(days[8].text()).toBe('034 USD')
  })

  it('refuses a month that is not YYYY-MM without a request', async () => {
    fake.service['GET /trading/calendar?month=2026-01'] = () => []
    await mountView({ route: 'records' })
    await click('盈亏日历')
    const calls = fake.calls.length
    const input = wrapper!.get('input[type="month"]')
    await input.setValue('')
    await input.trigger('change')
    await settle()
    expect(wrapper!.get('[role="alert"]').text()).toContain('请选择月份。')
    expect(fake.calls.length).toBe(calls)
  })
})

describe('panels', () => {
  it('shows the team overview with its copy and bind buttons', async () => {
    await mountView({ route: 'team' })
    expect(wrapper!.text()).toContain('团队等级　L2　/　成员 3')
    expect(wrapper!.text()).toContain('累计佣金　1.5 USDT')
    expect(wrapper!.text()).toContain('股东权益：非股东　邀请人：未绑定')
    expect(hasButton('绑定邀请码')).toBe(true)
    await click('复制邀请码　K7')
    expect(clipboard.writeText).toHaveBeenCalledWith('K7')
    expect(wrapper!.text()).toContain('已复制完整内容。')
  })

  it.each([
    ['a shareholder with an inviter', { shareholder: true, equity: '0.50', inviter: 'boss' }, '股东权益：0.50　邀请人：boss', false],
    ['an unknown shareholding', { inviter: 'boss' }, '股东权益：待确认　邀请人：boss', false],
  ])('shows %s', async (_name, team, line, bind) => {
    fake.service['GET /team/overview'] = () => ({ level: 'L1', memberCount: 0, commission: '0', ...team })
    await mountView({ route: 'team' })
    expect(wrapper!.text()).toContain(line)
    expect(hasButton('绑定邀请码')).toBe(bind)
  })

  it('says when the clipboard is refused', async () => {
    clipboard.writeText.mockRejectedValue(new Error('denied'))
    await mountView({ route: 'team' })
    await click('复制邀请码　K7')
    expect(wrapper!.get('[role="alert"]').text()).toContain('无法访问剪贴板，请手动选择并复制。')
  })

  it('runs the five local self-check cases without a request', async () => {
    await mountView({ route: 'simulation' })
    const calls = fake.calls.length
    await click('运行自检')
    expect(wrapper!.findAll('.check-results li').map((li) => li.text())).toHaveLength(5)
    expect(wrapper!.text()).toContain('✓ 通过　北京时间跨日')
    expect(fake.calls.length).toBe(calls)
  })

  it('shows the profile and emits the theme and sign-out', async () => {
    await mountView({ route: 'profile', overview: { ...OVERVIEW, totpEnabled: false, payoutAddress: undefined } })
    expect(wrapper!.text()).toContain(`UID 2 · V1`)
    expect(wrapper!.text()).toContain('提现与理赔收款地址：未设置　独立资金验证：未启用')
    expect(hasButton('开启动态验证码')).toBe(true)
    await click('浅色')
    await click('安全退出')
    expect(wrapper!.emitted('theme')).toEqual([['light']])
    expect(wrapper!.emitted('logout')).toHaveLength(1)
  })
})

describe('values the service sent in another form', () => {
  it.each([
    ['the team overview', 'team', () => {
      fake.service['GET /team/overview'] = () => ({ level: { name: 'L2' }, memberCount: [1, 2], commission: '1.5', shareholder: true, equity: { a: 1 } })
    }, async () => {}, ['团队等级　—　/　成员 —', '股东权益：—']],
    ['the profile', 'profile', () => {}, async () => {}, ['UID 2 · —']],
    ['a claim instalment', 'claims', () => {
      fake.service[LIST('/insurance/claims')] = () => answer([{ id: 31, paidPeriods: { n: 1 } }])
      fake.service['GET /insurance/installments?claimId=31&page=1&size=20'] = () => answer([{ id: 1, period: { n: 1 }, reason: ['x'], txHash: 5 }], 1)
    }, async () => click('查看分期'), ['已到账 — / 50 期', '第 — 期']],
  ])('shows %s with "—" for a record or a list, never their text forms', async (_name, route, serve, open, lines) => {
    serve()
    await mountView({ route, overview: { ...OVERVIEW, level: { name: 'V1' } } })
    await open()
    const shown = wrapper!.text()
    for (const line of lines) expect(shown).toContain(line)
    expect(shown).not.toContain('[object Object]')
    expect(shown).not.toMatch(/1,2|\bx\b/)
  })
})

describe('actions disabled', () => {
  it.each([
    ['the service is not healthy', { healthy: false }, true],
    ['only existing positions may be managed', { existingPositionsOnly: true }, true],
    ['everything is in order', {}, false],
  ])('disables the form buttons when %s', async (_name, props, disabled) => {
    await mountView(props)
    for (const text of ['充值保费', '登记付款来源', '申请提现']) {
      expect(button(text).attributes('disabled') !== undefined).toBe(disabled)
    }
  })

  it.each([
    ['the service is not healthy', { healthy: false }, '模拟服务未确认，资金操作暂不可用。'],
    ['only existing positions may be managed', { existingPositionsOnly: true }, '会话仅允许管理旧仓，资金操作暂不可用。'],
    ['there is no authenticator', { overview: { ...OVERVIEW, totpEnabled: false } }, '申请提现前，须先开启动态验证码并设置收款地址。'],
    ['everything is in order', {}, null],
  ])('says why the asset buttons are disabled when %s', async (_name, props, reason) => {
    await mountView(props)
    const line = wrapper!.find('.account-panel .disabled-reason')
    expect(line.exists() ? line.text() : null).toBe(reason)
    if (reason) expect(button('申请提现').attributes('aria-describedby')).toBe(line.attributes('id'))
  })

  const claimRow = { id: 31, groupId: 12, status: 'REJECTED', paidPeriods: 0, canAppeal: true }
  const formButtons: [string, string, () => void, () => Promise<void>][] = [
    ['标记已读', 'messages', () => {
      fake.service[LIST('/users/messages')] = () => answer([{ id: 8, title: '欢迎', read: false }])
    }, async () => click('阅读')],
    ['撤销该设备', 'profile', () => {
      fake.service[LIST('/users/devices')] = () => answer([{ id: 3, deviceId: 'x', status: 'ACTIVE' }])
    }, async () => click('管理')],
    ['提交申诉', 'claims', () => {
      fake.service[LIST('/insurance/claims')] = () => answer([claimRow])
      fake.service['GET /insurance/installments?claimId=31&page=1&size=20'] = () => answer([], 0)
    }, async () => click('查看分期')],
    ['提交核账线索', 'assets', () => {
      fake.service[LIST('/payments/orders', 'page=1&size=20&purpose=PREMIUM')] = () => answer([premiumOrder()])
      fake.service['GET /payments/orders/1'] = () => premiumOrder()
    }, async () => {
      await click('保费订单')
      await click('核对订单')
    }],
    ['绑定邀请码', 'team', () => {}, async () => {}],
    ['修改密码', 'profile', () => {}, async () => {}],
    ['申请变更地址', 'profile', () => {}, async () => {}],
    ['开启动态验证码', 'profile', () => {}, async () => {}],
  ]

  describe.each([
    ['only existing positions may be managed', { existingPositionsOnly: true }],
    ['the service turns unhealthy', { healthy: false }],
  ])('once %s', (_condition, disabling) => {
    it.each(formButtons)('disables "%s"', async (text, route, serve, open) => {
      serve()
      await mountView({ route, overview: { ...OVERVIEW, totpEnabled: false } })
      await open()
      expect(button(text).attributes('disabled')).toBeUndefined()
      await change(disabling)
      await settle()
      // The payment clue belongs to the verified order view, which an unhealthy service closes.
      const shown = allByText(wrapper!, text)
      expect(shown.length > 0 || (text === '提交核账线索' && 'healthy' in disabling)).toBe(true)
      expect(shown.every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    })

    it('never disables "安全退出"', async () => {
      await mountView({ route: 'profile', ...disabling })
      expect(button('安全退出').attributes('disabled')).toBeUndefined()
      await click('安全退出')
      expect(wrapper!.emitted('logout')).toHaveLength(1)
    })

    it('sends nothing from a form that was open when actions became disabled', async () => {
      fake.service['POST /payments/sources'] = () => ({ ok: true })
      await mountView()
      await click('登记付款来源')
      await fill('付款地址', ADDRESS)
      await change(disabling)
      await settle()
      expect(button('确认提交').attributes('disabled')).toBeDefined()
      await submitForm()
      expect(postBodies('/payments/sources')).toEqual([])
    })
  })

  it.each([
    ['without authenticator', { totpEnabled: false }],
    ['without payout address', { payoutAddress: '' }],
  ])('keeps the withdrawal closed %s and leads to the profile', async (_name, overview) => {
    await mountView({ overview: { ...OVERVIEW, ...overview } })
    expect(button('申请提现').attributes('disabled')).toBeDefined()
    await click('设置收款与资金验证 →')
    expect(wrapper!.emitted('navigate')).toEqual([['profile']])
  })
})

describe('action forms', () => {
  it('refuses a zero amount before any request', async () => {
    await mountView()
    await click('充值保费')
    await fill('模拟充值金额（USDT）', '0')
    await submitForm()
    expect(dialog().get('[role="alert"]').text()).toBe('!请输入正数，最多六位小数。')
    expect(postBodies('/payments/orders')).toHaveLength(0)
  })

  it('shows what may be withdrawn before the withdrawal is sent', async () => {
    await mountView()
    await click('申请提现')
    expect(dialog().get('.form-figure').text()).toBe('可提现 20 USDT')
    expect(postBodies('/assets/withdraw')).toEqual([])
  })

  it('keeps the request number and freezes the fields after an unknown outcome', async () => {
    let attempt = 0
    fake.service['POST /assets/withdraw'] = () => {
      attempt++
      if (attempt === 1) throw '503:服务繁忙'
      return { id: 5, status: 'PENDING' }
    }
    await mountView()
    await click('申请提现')
    await fill('提现金额（USDT）', '10')
    await fill('独立动态验证码', '123456')
    await submitForm()
    expect(dialog().text()).toContain('服务繁忙 结果未知，请先查原记录；重试沿用原请求编号。')
    expect(wrapper!.findAll('form.action-form input').every((i) => i.attributes('readonly') !== undefined)).toBe(true)
    await click('沿用原编号重试')
    const [first, second] = postBodies('/assets/withdraw')
    expect(second).toEqual(first)
    expect(dialog().exists()).toBe(false)
    expect(wrapper!.text()).toContain('服务端已受理，请在相应记录中核对结果。')
    expect(wrapper!.emitted('refresh')).toHaveLength(1)
  })

  it('draws a fresh request number after a definite refusal and keeps the fields editable', async () => {
    fake.service['POST /payments/sources'] = () => {
      throw '400:地址已登记'
    }
    await mountView()
    await click('登记付款来源')
    await fill('付款地址', ADDRESS)
    await submitForm()
    expect(dialog().text()).toContain('地址已登记')
    expect(dialog().text()).not.toContain('结果未知')
    expect(wrapper!.get('form.action-form input').attributes('readonly')).toBeUndefined()
    expect(button('确认提交').exists()).toBe(true)
    await submitForm()
    const [first, second] = postBodies('/payments/sources')
    expect(first.requestId).not.toBe(second.requestId)
    expect(second.address).toBe(ADDRESS)
  })

  it('leaves retry mode with a fresh number when the retry is refused', async () => {
    const answers = ['503:服务繁忙', '409:请求编号冲突']
    fake.service['POST /payments/sources'] = () => {
      throw answers.shift() ?? '400:地址已登记'
    }
    await mountView()
    await click('登记付款来源')
    await fill('付款地址', ADDRESS)
    await submitForm()
    await click('沿用原编号重试')
    expect(dialog().text()).toContain('请求编号冲突')
    expect(wrapper!.get('form.action-form input').attributes('readonly')).toBeUndefined()
    await fill('付款地址', '0x' + 'b2'.repeat(20))
    await click('确认提交')
    const [first, retried, fresh] = postBodies('/payments/sources')
    expect(retried.requestId).toBe(first.requestId)
    expect(fresh.requestId).not.toBe(first.requestId)
    expect(fresh.address).toBe('0x' + 'b2'.repeat(20))
  })

  it('drops the answer of a form closed while it was out', async () => {
    const pending = deferred()
    fake.service['POST /payments/sources'] = () => pending.promise
    await mountView()
    await click('登记付款来源')
    await fill('付款地址', ADDRESS)
    await submitForm()
    expect(button('提交中…').attributes('disabled')).toBeDefined()
    await dialog().trigger('keydown', { key: 'Escape' })
    expect(dialog().exists()).toBe(true)
    // A tab change closes the dialog; the late refusal must not reappear anywhere.
    await wrapper!.findAll('[role="tab"]')[1].trigger('click')
    await settle()
    pending.reject('400:太迟了')
    await settle()
    expect(wrapper!.text()).not.toContain('太迟了')
    expect(button('充值保费').attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['the own device signs out', DEVICE, true],
    ['another device reloads the list', 'another-device', false],
  ])('revoking %s', async (_name, deviceId, signsOut) => {
    fake.service[LIST('/users/devices')] = () => answer([{ id: 3, deviceName: 'PC', deviceId, status: 'ACTIVE' }])
    fake.service['POST /users/revoke'] = () => ({ ok: true })
    await mountView({ route: 'profile' })
    await click('管理')
    await click('撤销该设备')
    await submitForm()
    expect(postBodies('/users/revoke')[0]).toMatchObject({ id: 3 })
    expect(wrapper!.emitted('logout')?.length ?? 0).toBe(signsOut ? 1 : 0)
    expect(fake.serviceCalls().filter((c) => c === LIST('/users/devices'))).toHaveLength(signsOut ? 1 : 2)
  })

  it('offers no revocation for a revoked device', async () => {
    fake.service[LIST('/users/devices')] = () => answer([{ id: 3, deviceId: 'x', status: 'REVOKED' }])
    await mountView({ route: 'profile' })
    await click('管理')
    expect(hasButton('撤销该设备')).toBe(false)
  })

  it('signs out after a password change, never sending the confirmation', async () => {
    fake.service['POST /users/password'] = () => ({ ok: true })
    await mountView({ route: 'profile' })
    await click('修改密码')
    await fill('当前密码', 'old-secret')
    await fill('新密码', 'new-secret')
    await fill('确认密码', 'new-secret')
    await submitForm()
    expect(postBodies('/users/password')[0]).not.toHaveProperty('confirm')
    expect(wrapper!.emitted('logout')).toHaveLength(1)
  })

  it('opens the confirmation with the QR code and the secret after a set-up, and forgets both on close', async () => {
    fake.service['POST /users/totp/setup'] = () => ({ otpauthUri: 'otpauth://totp/Kelo:trader?secret=JBSWY3DPEHPK3PXP', secret: 'JBSWY3DPEHPK3PXP' })
    await mountView({ route: 'profile', overview: { ...OVERVIEW, totpEnabled: false } })
    await click('开启动态验证码')
    await submitForm()
    expect(dialog().get('h2').text()).toBe('绑定动态验证码')
    expect(dialog().text()).toContain('请使用身份验证器添加。密钥只在此显示。')
    expect(dialog().get('svg.qr-code').attributes('width')).toBe('168')
    expect(decodeQr(dialog().get('svg.qr-code').element)).toBe('otpauth://totp/Kelo:trader?secret=JBSWY3DPEHPK3PXP')
    expect(dialog().text()).toContain('JBSWY3DPEHPK3PXP')
    await click('关闭')
    expect(wrapper!.text()).not.toContain('JBSWY3DPEHPK3PXP')
  })

  it('marks a message read from its detail', async () => {
    fake.service[LIST('/users/messages')] = () => answer([{ id: 8, title: '欢迎', content: '欢迎使用。', read: false }])
    fake.service['POST /users/read'] = () => ({ ok: true })
    await mountView({ route: 'messages' })
    expect(cells()[0][2]).toBe('否')
    await click('阅读')
    expect(dialog().get('h2').text()).toBe('欢迎')
    expect(dialog().text()).toContain('欢迎使用。')
    await click('标记已读')
    await submitForm()
    expect(postBodies('/users/read')[0]).toMatchObject({ id: 8 })
  })
})

describe('premium orders', () => {
  const order = premiumOrder({ amount: '10.000' })

  it('shows a top-up answered with the typed amount as a verified order with its QR code', async () => {
    fake.service['POST /payments/orders'] = () => order
    await mountView()
    await click('充值保费')
    await fill('模拟充值金额（USDT）', '10')
    await submitForm()
    expect(postBodies('/payments/orders')[0]).toMatchObject({ amount: '10', purpose: 'PREMIUM' })
    expect(dialog().text()).toContain('10.000 USDT · 待处理')
    expect(dialog().text()).toContain('0 天 00:20:00')
    expect(dialog().get('svg.qr-code').attributes('width')).toBe('156')
    await click('复制模拟订单标识')
    expect(clipboard.writeText.mock.calls[0][0]).toMatch(/^kelo-simulation:PREMIUM:D-/)
  })

  // The text every payment code of the default order must carry, spelled out rather than built
  // by the rule under test.
  const IDENTIFIER = `kelo-simulation:PREMIUM:D-0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b:0xAbCdEf${'1'.repeat(34)}`

  it.each([
    ['a verified top-up', async () => {
      fake.service['POST /payments/orders'] = () => premiumOrder()
      await mountView()
      await click('充值保费')
      await fill('模拟充值金额（USDT）', '25.5')
      await submitForm()
    }],
    ['a selected order verified by its re-query', async () => openOrder(premiumOrder(), () => premiumOrder())],
  ])('draws the QR code of %s as exactly its payment identifier, and copies the same text', async (_name, arrange) => {
    await arrange()
    expect(decodeQr(dialog().get('svg.qr-code').element)).toBe(IDENTIFIER)
    await click('复制模拟订单标识')
    expect(clipboard.writeText).toHaveBeenCalledWith(IDENTIFIER)
  })

  it('ends a top-up whose outcome was unknown, retried with the same number, in the verified order view', async () => {
    const answers: (() => unknown)[] = [() => { throw '504:网关超时' }, () => premiumOrder()]
    fake.service['POST /payments/orders'] = () => answers.shift()!()
    await mountView()
    await click('充值保费')
    await fill('模拟充值金额（USDT）', '25.5')
    await submitForm()
    expect(dialog().text()).toContain('网关超时 结果未知')
    await click('沿用原编号重试')
    const [first, retried] = postBodies('/payments/orders')
    expect(retried).toEqual(first)
    expect(dialog().get('h2').text()).toBe('保费充值')
    expect(dialog().text()).toContain(premiumOrder().address as string)
    expect(decodeQr(dialog().get('svg.qr-code').element)).toBe(IDENTIFIER)
  })

  it.each([
    ['another amount', premiumOrder({ amount: '10.5' })],
    ['another user', premiumOrder({ amount: '10', uid: 9 })],
  ])('refuses a top-up answered with %s and asks the shell to synchronise', async (_name, reply) => {
    fake.service['POST /payments/orders'] = () => reply
    await mountView()
    await click('充值保费')
    await fill('模拟充值金额（USDT）', '10')
    await submitForm()
    expect(dialog().exists()).toBe(false)
    expect(wrapper!.get('[role="alert"]').text()).toContain('订单与本次确认条件不一致，请在原用途订单中核查，勿重复提交。')
    expect(wrapper!.find('svg.qr-code').exists()).toBe(false)
    expect(wrapper!.emitted('refresh')).toHaveLength(1)
  })

  async function openOrder(selected: Record<string, unknown>, requery: () => unknown, props: Record<string, unknown> = {}) {
    fake.service[LIST('/payments/orders', 'page=1&size=20&purpose=PREMIUM')] = () => answer([selected])
    fake.service[`GET /payments/orders/${selected.id as number}`] = requery
    await mountView(props)
    await click('保费订单')
    await click('核对订单')
  }

  it.each([
    ['a PAID order gone back to PENDING', premiumOrder({ status: 'PAID' }), premiumOrder({ status: 'PENDING' }), '订单快照不一致，请人工核账。'],
    ['a changed address', premiumOrder(), premiumOrder({ address: '0x' + '4'.repeat(40) }), '订单快照不一致，请人工核账。'],
    ['an order of another user', premiumOrder({ uid: 9 }), premiumOrder({ uid: 9 }), '原订单信息不完整，请刷新列表。'],
  ])('hides address and QR code for %s', async (_name, selected, requeried, message) => {
    await openOrder(selected, () => requeried)
    expect(dialog().text()).toContain('用途、网络、合约或订单快照无法核验，地址和二维码已隐藏。')
    expect(dialog().text()).toContain(message)
    expect(dialog().text()).not.toContain(selected.address as string)
  })

  it('accepts a PENDING order that became PAID and shows no QR code', async () => {
    await openOrder(premiumOrder(), () => premiumOrder({ status: 'PAID', txHash: '0x' + 'c'.repeat(64) }))
    expect(dialog().text()).toContain('25.5 USDT · 已到账')
    expect(dialog().text()).toContain('0x' + 'c'.repeat(64))
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
  })

  it.each([
    ['the deadline passes on the service clock', { now: Date.parse('2026-01-01T00:30:00Z') }],
    ['the service turns unhealthy', { healthy: false }],
    ['only existing positions may be managed', { existingPositionsOnly: true }],
  ])('hides the QR code as soon as %s', async (_name, shellChange) => {
    await openOrder(premiumOrder(), () => premiumOrder())
    expect(dialog().find('svg.qr-code').exists()).toBe(true)
    await change(shellChange)
    await settle()
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
  })

  it('stays invalid after the service was unhealthy, until a re-query verifies the order again', async () => {
    await openOrder(premiumOrder(), () => premiumOrder())
    await change({ healthy: false })
    await change({ healthy: true })
    await settle()
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
    await click('查询原订单')
    expect(dialog().find('svg.qr-code').exists()).toBe(true)
  })

  it.each([
    ['the dialog was closed', async () => click('关闭'), () => expect(dialog().exists()).toBe(false)],
    ['another order was chosen', async () => {
      await click('关闭')
      await wrapper!.findAll('tbody tr')[1].get('button').trigger('click')
      await settle()
    }, () => expect(dialog().text()).toContain('第二单')],
    ['the section changed', async () => {
      await wrapper!.setProps({ route: 'team' })
      await settle()
    }, () => expect(dialog().exists()).toBe(false)],
    ['the session changed', async () => {
      await wrapper!.setProps({ session: { ...SESSION, deviceId: 'another-device' } })
      await settle()
    }, () => expect(dialog().exists()).toBe(false)],
  ])('drops a late re-query answer after %s', async (_name, meanwhile, after) => {
    const late = deferred()
    const second = premiumOrder({ id: 2, reason: '第二单' })
    fake.service[LIST('/payments/orders', 'page=1&size=20&purpose=PREMIUM')] = () => answer([premiumOrder(), second])
    fake.service['GET /payments/orders/1'] = () => late.promise
    fake.service['GET /payments/orders/2'] = () => second
    await mountView()
    await click('保费订单')
    await wrapper!.findAll('tbody tr')[0].get('button').trigger('click')
    await settle()
    await meanwhile()
    late.resolve(premiumOrder({ reason: '迟到的回答' }))
    await settle()
    after()
    expect(wrapper!.text()).not.toContain('迟到的回答')
  })

  it.each([
    ['a 503', () => { throw '503:服务繁忙' }, '服务繁忙'],
    ['an answer that is not a record', () => [premiumOrder()], '订单快照不一致，请人工核账。'],
    ['an order of another purpose', () => premiumOrder({ purpose: 'WITHDRAW' }), '订单快照不一致，请人工核账。'],
  ])('hides address and QR code of a verified order when its re-query fails with %s', async (_name, failure, message) => {
    const answers: (() => unknown)[] = [() => premiumOrder(), failure]
    await openOrder(premiumOrder(), () => answers.shift()!())
    expect(dialog().find('svg.qr-code').exists()).toBe(true)
    await click('查询原订单')
    expect(dialog().text()).toContain('用途、网络、合约或订单快照无法核验，地址和二维码已隐藏。')
    expect(dialog().text()).toContain(message)
    expect(dialog().text()).not.toContain(premiumOrder().address as string)
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
  })

  it.each([
    ['fails the premium order checks', premiumOrder({ contract: '0x' + '2'.repeat(40) })],
    ['has an order number of another form', premiumOrder({ orderNo: 'D-1' })],
    ['belongs to another user', premiumOrder({ uid: 9 })],
  ])('asks the service nothing for a row that %s', async (_name, row) => {
    await openOrder(row, () => premiumOrder())
    expect(fake.serviceCalls().filter((call) => call.startsWith('GET /payments/orders/'))).toEqual([])
    expect(dialog().text()).toContain('原订单信息不完整，请刷新列表。')
    expect(dialog().text()).not.toContain(row.address as string)
  })

  it('drops a re-query superseded by a newer one', async () => {
    const first = deferred()
    let call = 0
    await openOrder(premiumOrder(), () => (++call === 1 ? first.promise : premiumOrder({ reason: '第二次' })))
    await click('查询原订单')
    first.resolve(premiumOrder({ address: '0x' + '4'.repeat(40) }))
    await settle()
    expect(dialog().text()).toContain('第二次')
    expect(dialog().text()).not.toContain('订单快照不一致')
  })

  it('drops a re-query answer after the service turned unhealthy', async () => {
    const pending = deferred()
    await openOrder(premiumOrder(), () => pending.promise)
    expect(dialog().text()).toContain('正在核对原订单…')
    await change({ healthy: false })
    await change({ healthy: true })
    pending.resolve(premiumOrder())
    await settle()
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
  })

  it.each([
    ['answered while the service is unhealthy', async () => change({ healthy: false })],
    ['answered after the service was unhealthy meanwhile', async () => {
      await change({ healthy: false })
      await change({ healthy: true })
    }],
  ])('shows no address or QR code for a top-up %s until a re-query verifies it', async (_name, meanwhile) => {
    const pending = deferred()
    fake.service['POST /payments/orders'] = () => pending.promise
    fake.service['GET /payments/orders/1'] = () => order
    await mountView()
    await click('充值保费')
    await fill('模拟充值金额（USDT）', '10')
    await submitForm()
    await meanwhile()
    await settle()
    pending.resolve(order)
    await settle()
    await change({ healthy: true })
    await settle()
    expect(dialog().text()).toContain('用途、网络、合约或订单快照无法核验，地址和二维码已隐藏。')
    expect(dialog().text()).not.toContain(order.address as string)
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
    expect(fake.serviceCalls()).not.toContain('GET /payments/orders/1')
    await click('查询原订单')
    expect(fake.serviceCalls()).toContain('GET /payments/orders/1')
    expect(dialog().text()).toContain(order.address as string)
    expect(dialog().find('svg.qr-code').exists()).toBe(true)
  })

  it.each([
    [
      'a later answer lacks the hash it had',
      premiumOrder({ txHash: '0x' + 'c'.repeat(64) }),
      async () => click('查询原订单'),
    ],
    [
      'the service clock moves back after the deadline passed',
      premiumOrder(),
      async () => {
        await change({ now: Date.parse('2026-01-01T00:30:00Z') })
        await settle()
        expect(dialog().find('svg.qr-code').exists()).toBe(false)
        await change({ now: NOW })
      },
    ],
  ])('keeps a hidden payment identifier hidden when %s', async (_name, first, later) => {
    const answers = [first, premiumOrder()]
    await openOrder(premiumOrder(), () => answers.shift() ?? premiumOrder())
    await later()
    await settle()
    expect(dialog().text()).toContain(premiumOrder().address as string)
    expect(dialog().find('svg.qr-code').exists()).toBe(false)
    expect(hasButton('复制模拟订单标识', 'dialog')).toBe(false)
  })

  it('shows a payment identifier hidden by the deadline again after a fresh verification on a clock moved back', async () => {
    await openOrder(premiumOrder(), () => premiumOrder())
    await change({ now: Date.parse('2026-01-01T00:30:00Z') })
    await settle()
    await change({ now: NOW })
    await click('查询原订单')
    expect(dialog().find('svg.qr-code').exists()).toBe(true)
  })

  it('posts a payment clue for the selected order', async () => {
    fake.service['POST /payments/hash'] = () => ({ ok: true })
    await openOrder(premiumOrder(), () => premiumOrder())
    await click('提交核账线索')
    expect(dialog().text()).toContain('仅用于辅助查询，不能凭哈希认领资金。')
    await fill('交易哈希', 'a'.repeat(64))
    await submitForm()
    expect(dialog().text()).toContain('请核对交易哈希。')
    await fill('交易哈希', '0x' + 'a'.repeat(64))
    await submitForm()
    expect(postBodies('/payments/hash')).toEqual([expect.objectContaining({ id: 1, txHash: '0x' + 'a'.repeat(64) })])
    expect(dialog().exists()).toBe(false)
  })
})

describe('claims', () => {
  const claim = (change: Record<string, unknown> = {}) => ({ id: 31, groupId: 12, eligible: true, amount: '50', paid: '1', remaining: '49', status: 'APPROVED', paidPeriods: 1, ...change })
  const instalment = (change: Record<string, unknown> = {}) => ({ id: 1, period: 1, amount: '1', status: 'PAID', dueAt: '2026-01-02T01:00:00Z', confirmedAt: '2026-01-02T01:00:05Z', reason: '按期支付', txHash: '0x' + 'd'.repeat(64), ...change })

  it('lists the instalments of the selected claim with their vouchers and pages', async () => {
    fake.service[LIST('/insurance/claims')] = () => answer([claim()])
    fake.service['GET /insurance/installments?claimId=31&page=1&size=20'] = () => answer([instalment(), instalment({ id: 2, period: 2, status: 'PENDING', txHash: undefined })], 35)
    fake.service['GET /insurance/installments?claimId=31&page=2&size=20'] = () => answer([instalment({ id: 21, period: 21 })], 35)
    await mountView({ route: 'claims' })
    await click('查看分期')
    expect(dialog().text()).toContain('已到账 1 / 50 期')
    expect(dialog().text()).toContain('第 1 期 · 1 USDT · 已到账')
    expect(dialog().findAll('.instalment-card').map((card) => card.text().includes('复制模拟凭证'))).toEqual([true, false])
    expect(hasButton('提交申诉')).toBe(false)
    expect(hasButton('上一页', 'dialog')).toBe(false)
    await byText(dialog(), '下一页').trigger('click')
    await settle()
    expect(dialog().text()).toContain('第 21 期')
    expect(hasButton('上一页', 'dialog')).toBe(true)
    expect(hasButton('下一页', 'dialog')).toBe(false)
    await click('复制模拟凭证')
    expect(clipboard.writeText).toHaveBeenCalledWith('0x' + 'd'.repeat(64))
  })

  it('keeps instalments only for the claim still selected', async () => {
    const late = deferred()
    fake.service[LIST('/insurance/claims')] = () => answer([claim(), claim({ id: 32, canAppeal: true, status: 'REJECTED' })])
    fake.service['GET /insurance/installments?claimId=31&page=1&size=20'] = () => late.promise
    fake.service['GET /insurance/installments?claimId=32&page=1&size=20'] = () => answer([], 0)
    await mountView({ route: 'claims' })
    await wrapper!.findAll('tbody tr')[0].get('button').trigger('click')
    await settle()
    await click('关闭')
    await wrapper!.findAll('tbody tr')[1].get('button').trigger('click')
    await settle()
    late.resolve(answer([instalment()], 1))
    await settle()
    expect(dialog().findAll('.instalment-card')).toHaveLength(0)
    expect(hasButton('提交申诉')).toBe(true)
  })

  it.each([
    ['without an id', { id: undefined }],
    ['with an empty id', { id: '' }],
  ])('asks for no instalments of a claim %s and says so', async (_name, row) => {
    fake.service[LIST('/insurance/claims')] = () => answer([claim(row)])
    await mountView({ route: 'claims' })
    await click('查看分期')
    expect(fake.serviceCalls().filter((c) => c.startsWith('GET /insurance/installments'))).toEqual([])
    expect(dialog().get('.claim-instalments').text()).toContain('理赔单缺少编号，无法读取分期，请刷新列表。')
    expect(dialog().findAll('.instalment-card')).toHaveLength(0)
  })

  it('posts an appeal for the selected claim', async () => {
    fake.service[LIST('/insurance/claims')] = () => answer([claim({ canAppeal: true })])
    fake.service['GET /insurance/installments?claimId=31&page=1&size=20'] = () => answer([], 0)
    fake.service['POST /insurance/appeal'] = () => ({ ok: true })
    await mountView({ route: 'claims' })
    await click('查看分期')
    await click('提交申诉')
    await fill('申诉理由', '手动平仓前已触及止损')
    await submitForm()
    expect(postBodies('/insurance/appeal')[0]).toMatchObject({ id: 31, reason: '手动平仓前已触及止损' })
  })
})

describe('the dialog', () => {
  it('closes on Esc and gives the focus back to the row button that opened it', async () => {
    fake.service[LIST('/assets/withdrawals')] = () => answer([{ id: 4, amount: '3', status: 'PAID' }])
    await mountView()
    await click('提现记录')
    const opener = button('查看详情')
    ;(opener.element as HTMLElement).focus()
    await opener.trigger('click')
    await settle()
    expect(dialog().attributes('aria-modal')).toBe('true')
    expect(dialog().element.contains(document.activeElement)).toBe(true)
    await dialog().trigger('keydown', { key: 'Escape' })
    await settle()
    expect(dialog().exists()).toBe(false)
    expect(document.activeElement).toBe(button('查看详情').element)
  })
})

describe('trade records', () => {
  it('opens the group detail of the selected record as a modal and closes it with reset', async () => {
    fake.service[LIST('/trading/records')] = () => answer([{ id: 12, symbol: 'EURUSD', status: 'CLOSED' }])
    fake.service['GET /trading/groups/12'] = () => ({ id: 12, status: 'CLOSED', orders: [] })
    await mountView({ route: 'records' })
    await click('查看订单')
    expect(fake.serviceCalls()).toContain('GET /trading/groups/12')
    expect(dialog().exists()).toBe(true)
    await dialog().trigger('keydown', { key: 'Escape' })
    await settle()
    expect(dialog().exists()).toBe(false)
  })
})

describe('row selection', () => {
  it('opens a row from anywhere on it, and a row without action not at all', async () => {
    fake.service[LIST('/assets/withdrawals')] = () => answer([{ id: 4, amount: '3', status: 'PAID' }])
    fake.service[LIST('/assets/ledger')] = () => answer([{ type: 'FEE', amount: '1' }])
    await mountView()
    await wrapper!.get('tbody td').trigger('click')
    await settle()
    expect(dialog().exists()).toBe(false)
    await click('提现记录')
    await wrapper!.get('tbody td').trigger('click')
    await settle()
    expect(dialog().get('h2').text()).toBe('提现记录')
  })
})
