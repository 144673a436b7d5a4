// The account centre in the real client window against the local simulation service: every
// section with its tabs and the service's own rows, a premium top-up up to its verified order
// view and QR code, a payment clue that moves the order on, the authenticator with a real
// time-based code, a payout address, a withdrawal that settles, a claim's instalments, an
// appeal, a read mark, keyboard-only use, device revocation and a password change. Every
// section, form and the order view is checked with axe-core, and screenshots of the order view,
// the records calendar and a claim's instalments are kept in both themes and at two sizes.
//
// The tests share one window and one account and run in the order written: each builds on
// what the ones before it did, as a user's session would.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'

import { freshHome, launchClient, startSimservice, waitForApp } from './lib/harness.mjs'
import { seriousViolations } from './lib/a11y.mjs'
import {
  Key,
  OutsideAccount,
  bodyText,
  button,
  clearClipboard,
  click,
  control,
  count,
  dialogCss,
  dialogOpen,
  field,
  find,
  keepingFailure,
  navigate,
  openRow,
  openTab,
  readClipboard,
  screenshotsOf,
  serviceNow,
  shellRefresh,
  signInThroughWindow,
  startInsuredStrategy,
  tableRows,
  totpCode,
  typeInto,
  unreadCount,
  waitForDialog,
  waitForNoDialog,
  waitForRow,
  waitForRows,
  waitForSignedOut,
  waitForText,
  waitMs,
  windowApi,
} from './lib/account_steps.mjs'

// What one test hands the next within the run: the authenticator secret, the payout address.
const carried = {}

const fakeHash = () => `0x${randomBytes(32).toString('hex')}`

async function expectAccessible(driver, where) {
  const found = await seriousViolations(driver)
  assert.deepEqual(
    found.map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.targets.slice(0, 3).join(', ')}`),
    [],
    `serious accessibility findings on ${where}`,
  )
}

// The dialog's own text once it shows `test`.
const dialogText = (driver, test, what) => waitForDialog(driver, test, what)

async function closeDialog(driver) {
  await click(driver, '关闭', { scope: dialogCss })
  await waitForNoDialog(driver)
}

async function submitForm(driver) {
  await click(driver, '确认提交', { scope: dialogCss })
}

describe('account centre', { timeout: 15 * 60_000 }, () => {
  const username = `acct_${Date.now().toString(36)}`
  let password = 'first-password-1'
  const newPassword = 'second-password-2'
  let service
  let client
  let driver
  // The same user on a second device, and a team member who topped up premium.
  let elsewhere
  let member

  before(async () => {
    service = await startSimservice({ testControls: true })
    elsewhere = await OutsideAccount.register(username, password, '另一台测试设备')
    member = await OutsideAccount.register(`${username}_m`, 'member-password-1', '成员设备')
    const team = await elsewhere.ok('GET', '/team/overview')
    await member.ok('POST', '/team/bind', { inviteCode: team.inviteCode })
    const order = await member.ok('POST', '/payments/orders', { amount: '200', purpose: 'PREMIUM' })
    await member.ok('POST', '/payments/hash', { id: order.id, txHash: fakeHash() })
    await control('clock', { advanceSeconds: 7 })

    client = await launchClient({ home: freshHome() })
    driver = client.driver
    await waitForApp(driver)
    await driver.manage().window().setRect({ width: 1440, height: 940 })
    await signInThroughWindow(driver, username, password)

    // Trading history from the window's own session: one insured group closed at its stop loss
    // (an approved claim), one closed by hand at a loss (a rejected claim that can be appealed).
    await control('market', { outcome: 'STOP_LOSS' })
    await startInsuredStrategy(driver, { a: 'SIM_A1', b: 'SIM_B1' })
    await control('clock', { advanceSeconds: 30 })
    const second = await startInsuredStrategy(driver, { a: 'SIM_A2', b: 'SIM_B2' })
    await control('clock', { advanceSeconds: 12 })
    await windowApi(driver, 'POST', '/trading/close', { groupId: second.groupId })
    await control('clock', { advanceSeconds: 3 })
    await control('market', { outcome: '' })
    // The next days' instalments of the approved claim fall due and are paid.
    await control('clock', { advanceSeconds: 2 * 86_400 })
    const claims = await elsewhere.ok('GET', '/insurance/claims')
    assert.deepEqual(claims.items.map((c) => c.status).sort(), ['APPROVED', 'REJECTED'])
    await shellRefresh(driver)
  })

  after(async () => {
    await client?.quit()
    await service?.stop()
  })

  it('shows the settled profit and loss of each Beijing day in the records calendar', async () => {
    await navigate(driver, '交易记录')
    await openTab(driver, '盈亏日历')
    await waitForText(driver, '.content', /北京时间 · 已结算盈亏（USD）/, 'the calendar month field')
    // The groups closed two service days ago, which may lie in the month before the current one.
    const [record] = (await elsewhere.ok('GET', '/trading/records')).items
    const month = new Date(Date.parse(record.closedAt) + 8 * 3_600_000).toISOString().slice(0, 7)
    const monthField = await field(driver, '北京时间 · 已结算盈亏（USD）')
    if ((await monthField.getAttribute('value')) !== month) {
      // A month control cannot be typed into reliably; set it as a picker would, then announce it.
      await driver.executeScript(
        `arguments[0].value = arguments[1]
         arguments[0].dispatchEvent(new Event('input', { bubbles: true }))
         arguments[0].dispatchEvent(new Event('change', { bubbles: true }))`,
        monthField,
        month,
      )
    }
    const days = await elsewhere.ok('GET', `/trading/calendar?month=${month}`)
    assert.ok(days.length > 0, `the service settled no day in ${month}`)
    const text = await waitForText(driver, '.content', (t) => t.includes(`${days[0].pnl} USD`), 'the settled day')
    assert.match(text, /一\s*二\s*三\s*四\s*五\s*六\s*日/)
    await screenshotsOf(driver, 'records-calendar')
  })

  it("opens a trade record's group detail as a modal with its orders and timeline", async () => {
    await keepingFailure(driver, 'record-detail', async () => {
      await navigate(driver, '交易记录')
      await openTab(driver, '交易记录')
      const [newest] = (await elsewhere.ok('GET', '/trading/records')).items
      const index = await waitForRow(driver, [String(newest.id), '已结束'], 'the newest record')
      await openRow(driver, index)
      const text = await dialogText(driver, new RegExp(`订单详情 / #${newest.id}[\\s\\S]*成交时间线`), 'the group detail')
      assert.ok(text.includes(`XAUUSD · 已结束 · ${newest.pnl} USD`), text)
      assert.match(text, /A 账户 · \d+[\s\S]*B 账户 · \d+/)
      await expectAccessible(driver, 'the group detail')
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await waitForNoDialog(driver, 'Esc did not close the group detail')
    })
  })

  it('runs the five local self-check cases', async () => {
    await navigate(driver, '模拟测试中心')
    await waitForText(driver, '.content', /隔离模拟 · 本地规则自检[\s\S]*模拟环境已确认/, 'the self-check panel')
    await click(driver, '运行自检')
    const text = await waitForText(driver, '.content', (t) => (t.match(/✓ 通过/g) ?? []).length === 5, 'five passed cases')
    for (const name of ['拒绝缺少安全开关的环境', '拒绝零金额与七位小数', '拒绝不完整订单', '区分 USD 与 USDT', '北京时间跨日'])
      assert.ok(text.includes(`✓ 通过　${name}`), `case ${name}`)
    assert.ok(!text.includes('! 未通过'))
  })

  it('shows the team panel in both shareholder branches', async () => {
    await navigate(driver, '我的团队')
    await waitForText(driver, '.content', /团队等级　V1　\/　成员 1/, 'the team line')
    await waitForText(driver, '.content', /累计佣金　20\.00 USDT/, 'the commission heading')
    await waitForText(driver, '.content', /股东权益：非股东　邀请人：未绑定/, 'a member who is no shareholder')
    await button(driver, '绑定邀请码')
    await control('shareholder', { username, shareholder: true })
    await shellRefresh(driver)
    // The member's applied top-up of 200 gives a 2 % stake.
    await waitForText(driver, '.content', /股东权益：4\.00　邀请人：未绑定/, 'a shareholder with equity')
    await control('shareholder', { username, shareholder: null })
  })

  it('binds an invitation code, keeping the form editable after a definite refusal', async () => {
    await keepingFailure(driver, 'bind', async () => {
      await navigate(driver, '我的团队')
      await click(driver, '绑定邀请码')
      await dialogText(driver, /绑定邀请码[\s\S]*邀请码/, 'the bind form')
      await expectAccessible(driver, 'the bind form')
      // The member's own code would make a loop: the service refuses it (409).
      const memberCode = (await member.ok('GET', '/team/overview')).inviteCode
      await typeInto(driver, '邀请码', memberCode)
      await submitForm(driver)
      await dialogText(driver, /不能绑定自己团队成员的邀请码。/, 'the refusal')
      const input = await field(driver, '邀请码')
      assert.equal(await input.getAttribute('readonly'), null, 'a definite refusal froze the field')
      await button(driver, '确认提交', { scope: dialogCss })

      const inviter = await OutsideAccount.register(`${username}_i`, 'inviter-password-1', '邀请人设备')
      await typeInto(driver, '邀请码', (await inviter.ok('GET', '/team/overview')).inviteCode)
      await submitForm(driver)
      await waitForNoDialog(driver, 'the bind form stayed open')
      await waitForText(driver, '.content', new RegExp(`邀请人：${inviter.username}`), 'the inviter')
      assert.equal(
        await driver.executeScript(`return [...document.querySelectorAll('.content button')].some((b) => b.textContent.trim() === '绑定邀请码')`),
        false,
        'the bind button is still offered',
      )
    })
  })

  it('registers a payment source, retrying an unknown outcome with the same request number', async () => {
    await keepingFailure(driver, 'source', async () => {
      await navigate(driver, '资产中心')
      await click(driver, '登记付款来源')
      await dialogText(driver, /登记付款来源[\s\S]*付款地址/, 'the source form')
      await expectAccessible(driver, 'the source form')
      // The service registers the source, but the answer is lost: the outcome is unknown.
      await control('fault', { path: '/payments/sources', method: 'POST', status: 503, body: { message: '网关超时' }, afterService: true, times: 1 })
      const address = `0x${randomBytes(20).toString('hex')}`
      await typeInto(driver, '付款地址', address)
      await submitForm(driver)
      await dialogText(driver, /网关超时 结果未知，请先查原记录；重试沿用原请求编号。/, 'the unknown outcome')
      assert.equal(await (await field(driver, '付款地址')).getAttribute('readonly'), 'true', 'the field stayed editable')
      await click(driver, '沿用原编号重试', { scope: dialogCss })
      await waitForNoDialog(driver, 'the retry did not settle the request')
      // The retry carried the first request number, so the service answered it once more
      // instead of registering the address a second time.
      const sources = await elsewhere.ok('GET', '/payments/sources')
      assert.equal(sources.total, 1)
      assert.equal(sources.items[0].address, address)

      // The service verifies a source a few seconds after its registration.
      await control('clock', { advanceSeconds: 6 })
      await openTab(driver, '付款来源')
      // A 42-character address is cut in the table to its first 14 characters, "…" and its last 5.
      await waitForRow(driver, [`${address.slice(0, 14)}…${address.slice(-5)}`, '已核验'], 'the verified source')
    })
  })

  it("draws the account centre's figures and dialog head by its own rules, never by the desk's", async () => {
    await keepingFailure(driver, 'own-styles', async () => {
      const styleOf = (css) =>
        driver.executeScript(
          `const style = getComputedStyle(document.querySelector(arguments[0]))
           return { fontSize: style.fontSize, gap: style.columnGap }`,
          css,
        )
      await navigate(driver, '交易工作台')
      await find(driver, '.workspace .metric-value')
      assert.equal((await styleOf('.workspace .metric-value')).fontSize, '20px')
      await driver.executeScript(`document.querySelector('.terminal-button').click()`)
      await dialogText(driver, /连接向导/, 'the connection wizard')
      assert.equal((await styleOf('.workspace .dialog-head')).gap, '8px')
      await driver.executeScript(`document.querySelector('[role="dialog"] [aria-label="关闭"]').click()`)
      await waitForNoDialog(driver)
      await navigate(driver, '资产中心')
      await find(driver, '.business .metric-value')
      assert.equal((await styleOf('.business .metric-value')).fontSize, '18px')
      await click(driver, '登记付款来源')
      await dialogText(driver, /登记付款来源/, 'the source form')
      assert.equal((await styleOf('.business .dialog-head')).gap, 'normal')
      await closeDialog(driver)
    })
  })

  it('tops a premium up from the form to the verified order view with its QR code, and copies its identifier', async () => {
    await keepingFailure(driver, 'premium', async () => {
      await navigate(driver, '资产中心')
      await waitForText(driver, '.content', /可用余额[\s\S]*保费余额[\s\S]*可提现[\s\S]*冻结金额/, 'the metric cards')
      await waitForText(driver, '.content', /保费不可直接提现。/, 'the assets note')
      await click(driver, '充值保费')
      await dialogText(driver, /充值保费[\s\S]*仅增加模拟保费余额，不代表已投保。切勿转账。/, 'the top-up form')
      await expectAccessible(driver, 'the top-up form')

      // Refused before any request: a seventh decimal.
      await typeInto(driver, '模拟充值金额（USDT）', '0.0000001')
      await submitForm(driver)
      await dialogText(driver, /请输入正数，最多六位小数。/, 'the amount refusal')
      assert.equal((await elsewhere.ok('GET', '/payments/orders')).total, 0, 'a refused amount reached the service')

      await typeInto(driver, '模拟充值金额（USDT）', '12.5')
      await submitForm(driver)
      const text = await dialogText(driver, /保费充值[\s\S]*模拟订单，禁止真实转账。[\s\S]*复制模拟订单标识/, 'the order view')
      const [order] = (await elsewhere.ok('GET', '/payments/orders')).items
      assert.equal(order.amount, '12.50')
      for (const line of [
        '12.50 USDT · 待处理',
        `订单 ${order.orderNo}　地址版本 ${order.addressVersion}`,
        'Arbitrum One · 42161 · USDT（USD₮0）',
        `合约 ${order.contract}`,
        `订单地址 ${order.address}`,
      ])
        assert.ok(text.includes(line), `the order view lacks "${line}":\n${text}`)
      assert.match(text, /截止 · 0 天 00:[23]\d:\d\d/, 'a countdown of about half an hour')
      assert.ok((await count(driver, `${dialogCss} svg[role="img"]`)) > 0, 'no QR code in the order view')
      await expectAccessible(driver, 'the order view')
      await screenshotsOf(driver, 'order-view-qr')

      await clearClipboard()
      await click(driver, '复制模拟订单标识', { scope: dialogCss })
      await dialogText(driver, /已复制完整内容。/, 'the copy notice')
      assert.equal(
        await readClipboard(),
        `kelo-simulation:PREMIUM:${encodeURIComponent(order.orderNo)}:${order.address}`,
        'the clipboard does not hold the payment identifier',
      )
    })
  })

  it('moves the order on with a payment clue and hides the QR code from then on', async () => {
    await keepingFailure(driver, 'payment-clue', async () => {
      assert.ok(await dialogOpen(driver), 'the order view from the test before is gone')
      await click(driver, '提交核账线索', { scope: dialogCss })
      await dialogText(driver, /提交核账线索[\s\S]*仅用于辅助查询，不能凭哈希认领资金。/, 'the clue form')
      await expectAccessible(driver, 'the payment clue form')
      await typeInto(driver, '交易哈希', 'ab'.repeat(32))
      await submitForm(driver)
      await dialogText(driver, /请核对交易哈希。/, 'a hash without 0x is refused')

      const hash = fakeHash()
      await typeInto(driver, '交易哈希', hash)
      await submitForm(driver)
      await waitForNoDialog(driver, 'the clue form stayed open')
      await waitForText(driver, '.content', /服务端已受理，请在相应记录中核对结果。/, 'the accepted notice')

      await openTab(driver, '保费订单')
      const [order] = (await elsewhere.ok('GET', '/payments/orders')).items
      assert.equal(order.status, 'CONFIRMING')
      const index = await waitForRow(driver, [order.orderNo, '确认中'], 'the confirming order')
      await openRow(driver, index)
      const confirming = await dialogText(driver, /12\.50 USDT · 确认中/, 'the confirming order view')
      assert.ok(confirming.includes(hash), 'the order view does not show the clue')
      assert.ok(!confirming.includes('复制模拟订单标识'))
      assert.equal(await count(driver, `${dialogCss} svg[role="img"]`), 0, 'the QR code is still shown')

      await control('clock', { advanceSeconds: 7 })
      await click(driver, '查询原订单', { scope: dialogCss })
      const applied = await dialogText(driver, /12\.50 USDT · 已开通/, 'the applied order view')
      assert.ok(!applied.includes('复制模拟订单标识'))
      assert.ok(!applied.includes('无法核验'))
      await closeDialog(driver)
    })
  })

  it('hides the QR code once the order expires on the service clock', async () => {
    await keepingFailure(driver, 'expiry', async () => {
      const order = await windowApi(driver, 'POST', '/payments/orders', { amount: '3', purpose: 'PREMIUM' })
      await navigate(driver, '资产中心')
      await openTab(driver, '保费订单')
      const index = await waitForRow(driver, [order.orderNo, '待处理'], 'the new order')
      await openRow(driver, index)
      await dialogText(driver, /3\.00 USDT · 待处理[\s\S]*复制模拟订单标识/, 'the payable order view')
      // The service's clock passes the deadline; the window learns it at its next synchronisation
      // (every 15 s), without any new answer about the order itself.
      await control('clock', { advanceSeconds: 31 * 60 })
      const text = await waitForDialog(driver, (t) => t.includes('截止 · 已到期'), 'the countdown reaching its end', 30_000)
      assert.ok(!text.includes('复制模拟订单标识'), 'the payment identifier is still offered')
      assert.equal(await count(driver, `${dialogCss} svg[role="img"]`), 0, 'the QR code is still shown')
      await closeDialog(driver)
    })
  })

  it('sets up the authenticator with a real time-based code and sets the payout address', async () => {
    await keepingFailure(driver, 'authenticator', async () => {
      await navigate(driver, '个人中心')
      await waitForText(driver, '.content', /独立资金验证：未启用/, 'authenticator off')
      await click(driver, '开启动态验证码')
      await dialogText(driver, /设置独立资金验证/, 'the set-up form')
      await expectAccessible(driver, 'the set-up form')
      await submitForm(driver)
      const text = await dialogText(driver, /绑定动态验证码[\s\S]*请使用身份验证器添加。密钥只在此显示。/, 'the confirm form')
      const secret = /\b[A-Z2-7]{32}\b/.exec(text)?.[0]
      assert.ok(secret, `no secret in:\n${text}`)
      assert.ok((await count(driver, `${dialogCss} svg[role="img"]`)) > 0, 'no QR code of the set-up')
      await expectAccessible(driver, 'the authenticator confirm form')

      await typeInto(driver, '身份验证器动态码', totpCode(secret, await serviceNow()))
      await submitForm(driver)
      await waitForNoDialog(driver, 'the confirm form stayed open')
      await waitForText(driver, '.content', /独立资金验证：已启用/, 'authenticator on')
      assert.equal((await elsewhere.ok('GET', '/users/overview')).totpEnabled, true)

      await click(driver, '申请变更地址')
      await dialogText(driver, /申请变更收款地址[\s\S]*换址需人工复核，受影响的剩余赔付将暂停。/, 'the address form')
      await expectAccessible(driver, 'the address form')
      const address = `0x${randomBytes(20).toString('hex')}`
      await typeInto(driver, '新地址', address)
      await typeInto(driver, '变更原因', '首次设置收款地址')
      await submitForm(driver)
      await waitForNoDialog(driver)
      await waitForText(driver, '.content', new RegExp(`提现与理赔收款地址：${address}`), 'the payout address')
      // Remembered for the withdrawal's note and the next codes.
      carried.secret = secret
      carried.address = address
    })
  })

  it('withdraws with a fresh code and shows the withdrawal settling', async () => {
    await keepingFailure(driver, 'withdrawal', async () => {
      await navigate(driver, '资产中心')
      await click(driver, '申请提现')
      await dialogText(driver, new RegExp(`申请提现[\\s\\S]*收款：${carried.address}。状态未知时保持冻结。`), 'the withdrawal form')
      await expectAccessible(driver, 'the withdrawal form')
      // The code that confirmed the authenticator is spent; the next step's code is new.
      await control('clock', { advanceSeconds: 30 })
      await typeInto(driver, '提现金额（USDT）', '5')
      await typeInto(driver, '独立动态验证码', totpCode(carried.secret, await serviceNow()))
      await submitForm(driver)
      await waitForNoDialog(driver, 'the withdrawal form stayed open')
      await waitForText(driver, '.content', /服务端已受理，请在相应记录中核对结果。/, 'the accepted notice')

      await openTab(driver, '提现记录')
      await waitForRow(driver, ['5.00 USDT', '待处理'], 'the pending withdrawal')
      await control('clock', { advanceSeconds: 11 })
      const index = await waitForRow(driver, ['5.00 USDT', '已完成', '0x'], 'the settled withdrawal')
      const [withdrawal] = (await elsewhere.ok('GET', '/assets/withdrawals')).items
      assert.equal(withdrawal.status, 'SUCCEEDED')
      const cells = (await tableRows(driver))[index].join(' | ')
      // A 66-character voucher is cut to its first 14 characters, "…" and its last 5.
      assert.ok(cells.includes(`${withdrawal.txHash.slice(0, 14)}…${withdrawal.txHash.slice(-5)}`), cells)
      await openRow(driver, index)
      await dialogText(driver, (t) => t.includes(withdrawal.txHash), 'the whole voucher in the detail')
      await closeDialog(driver)
    })
  })

  it("shows a claim's instalments after an insured group closed at its stop loss, and copies a voucher", async () => {
    await keepingFailure(driver, 'instalments', async () => {
      await navigate(driver, '我的理赔')
      const claims = (await elsewhere.ok('GET', '/insurance/claims')).items
      const approved = claims.find((c) => c.status === 'APPROVED')
      const index = await waitForRow(driver, [String(approved.id), '已通过'], 'the approved claim')
      await openRow(driver, index)
      const text = await dialogText(driver, /第 1 期 · /, 'the instalment cards')
      assert.ok(text.includes('次日起每天北京时间 09:00，按 2% 分 50 期，末期补齐尾差。异常延期不免除应付。'))
      assert.ok(text.includes(`已到账 ${approved.paidPeriods} / 50 期`), text)
      assert.ok(approved.paidPeriods >= 1, 'no instalment was paid yet')
      const instalments = (await elsewhere.ok('GET', `/insurance/installments?claimId=${approved.id}`)).items
      assert.ok(text.includes(`第 1 期 · ${instalments[0].amount} USDT · 已到账`), text)
      assert.ok(text.includes('下一页'), 'fifty instalments need a second page')
      assert.ok(!text.includes('提交申诉'), 'an approved claim offers no appeal')
      await expectAccessible(driver, 'the instalments')
      await screenshotsOf(driver, 'claim-instalments')

      await clearClipboard()
      await click(driver, '复制模拟凭证', { scope: dialogCss })
      await dialogText(driver, /已复制完整内容。/, 'the copy notice')
      assert.equal(await readClipboard(), instalments[0].txHash)

      await click(driver, '下一页', { scope: dialogCss })
      await dialogText(driver, /第 21 期 · /, 'the second page of instalments')
      await closeDialog(driver)
    })
  })

  it('appeals the rejected claim of a group closed by hand', async () => {
    await keepingFailure(driver, 'appeal', async () => {
      const claims = (await elsewhere.ok('GET', '/insurance/claims')).items
      const rejected = claims.find((c) => c.status === 'REJECTED')
      assert.equal(rejected.canAppeal, true)
      const index = await waitForRow(driver, [String(rejected.id), '未通过'], 'the rejected claim')
      await openRow(driver, index)
      await click(driver, '提交申诉', { scope: dialogCss })
      await dialogText(driver, /提交申诉[\s\S]*申诉理由/, 'the appeal form')
      await expectAccessible(driver, 'the appeal form')
      await typeInto(driver, '申诉理由', '手动平仓前行情已触及止损区域')
      await submitForm(driver)
      await waitForNoDialog(driver)
      await waitForRow(driver, [String(rejected.id), '待人工核对'], 'the claim under review')
      const after = (await elsewhere.ok('GET', '/insurance/claims')).items.find((c) => c.id === rejected.id)
      assert.equal(after.status, 'REVIEW')
      assert.equal(after.canAppeal, false)
    })
  })

  it("marks a message read and the shell's unread count drops", async () => {
    await keepingFailure(driver, 'read', async () => {
      await navigate(driver, '消息公告')
      await openTab(driver, '消息与公告')
      await waitForRows(driver)
      const before = await unreadCount(driver)
      assert.ok(before > 0, 'no unread message to mark')
      const messages = (await elsewhere.ok('GET', '/users/messages?size=20')).items
      const unread = messages.find((m) => m.read === false)
      const index = await waitForRow(driver, [unread.title, '否'], 'the unread message')
      await openRow(driver, index)
      await dialogText(driver, (t) => t.includes(unread.content), 'the message content')
      await click(driver, '标记已读', { scope: dialogCss })
      await dialogText(driver, /标记已读/, 'the read form')
      await expectAccessible(driver, 'the read form')
      await submitForm(driver)
      await waitForNoDialog(driver)
      await driver.wait(async () => (await unreadCount(driver)) === before - 1, waitMs, 'the unread count did not drop')
    })
  })

  it('opens every section with its tabs and the service rows, and none has a serious accessibility finding', async () => {
    // By now every list has rows. Each list tab is compared with what the service answers the
    // same user on another device.
    const sections = [
      { title: '交易记录', tabs: [{ title: '交易记录', endpoint: '/trading/records' }, { title: '盈亏日历' }] },
      {
        title: '资产中心',
        tabs: [
          { title: '资金流水', endpoint: '/assets/ledger' },
          { title: '保费订单', endpoint: '/payments/orders?purpose=PREMIUM' },
          { title: '提现记录', endpoint: '/assets/withdrawals' },
          { title: '付款来源', endpoint: '/payments/sources' },
        ],
      },
      { title: '我的理赔', tabs: [{ title: '理赔记录', endpoint: '/insurance/claims' }] },
      {
        title: '我的团队',
        tabs: [
          { title: '团队成员', endpoint: '/team/members' },
          { title: '佣金明细', endpoint: '/team/commissions' },
        ],
      },
      {
        title: '消息公告',
        tabs: [
          { title: '消息与公告', endpoint: '/users/messages' },
          { title: '积分奖励', endpoint: '/users/rewards' },
        ],
      },
      { title: '个人中心', tabs: [{ title: '登录设备', endpoint: '/users/devices' }] },
      { title: '模拟测试中心', tabs: [{ title: '本地自检' }] },
    ]
    for (const section of sections) {
      await keepingFailure(driver, `section-${section.title}`, async () => {
        await navigate(driver, section.title)
        const tabTitles = await driver.executeScript(
          `return [...document.querySelectorAll('.content [role="tab"], .content .tab-line button, .content .tabs button')]
             .map((b) => b.textContent.trim())`,
        )
        assert.deepEqual(tabTitles, section.tabs.map((t) => t.title), `the tabs of ${section.title}`)
        for (const tab of section.tabs) {
          await openTab(driver, tab.title)
          if (tab.endpoint) {
            const answer = await elsewhere.ok('GET', tab.endpoint)
            assert.ok(answer.total > 0, `the service has no ${tab.title} rows for this account`)
            const rows = await waitForRows(driver, Math.min(answer.total, 20), tab.title)
            assert.equal(rows.length, Math.min(answer.total, 20), `${tab.title}: one row per service row`)
            await waitForText(driver, '.content', new RegExp(`${answer.total} 条服务端记录`), `${tab.title} total`)
          }
          await expectAccessible(driver, `${section.title} / ${tab.title}`)
        }
      })
    }
  })

  it('is usable with the keyboard alone, and focus returns to the opener when a dialog closes', async () => {
    await keepingFailure(driver, 'keyboard', async () => {
      await navigate(driver, '消息公告')
      await openTab(driver, '消息与公告')
      await waitForRows(driver)
      const focusedText = () =>
        driver.executeScript('return (document.activeElement?.textContent ?? "").replace(/\\s+/g, " ").trim()')
      // Presses Tab until `reached` (run on the focused element in the page) holds.
      const tabUntil = async (what, reached, { backwards = false } = {}) => {
        for (let presses = 0; presses < 80; presses++) {
          if (await driver.executeScript(`const element = document.activeElement; return ${reached}`)) return
          if (backwards) await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
          else await driver.actions().sendKeys(Key.TAB).perform()
        }
        assert.fail(`${what} cannot be reached with Tab; focus is on "${await focusedText()}"`)
      }
      const tabTo = (text, options) =>
        tabUntil(
          `"${text}"`,
          `(element?.textContent ?? '').replace(/\\s+/g, ' ').trim() === ${JSON.stringify(text)}`,
          options,
        )
      const focus = async (element) => driver.executeScript('arguments[0].focus()', element)
      // The keyboard walk starts on the open tab's button.
      await focus(await button(driver, '消息与公告', { scope: '.content' }))
      await tabTo('阅读')
      const opener = await driver.switchTo().activeElement()
      await driver.actions().sendKeys(Key.ENTER).perform()
      await find(driver, dialogCss)
      assert.ok(
        await driver.executeScript(`return !!document.activeElement?.closest('[role="dialog"]')`),
        'focus did not move into the dialog',
      )
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await waitForNoDialog(driver, 'Esc did not close the dialog')
      const focused = await driver.switchTo().activeElement()
      assert.equal(await focused.getId(), await opener.getId(), 'focus did not return to the row that opened the dialog')

      // Space on another tab's button opens it.
      await tabTo('积分奖励', { backwards: true })
      await driver.actions().sendKeys(Key.SPACE).perform()
      await waitForRows(driver, 1, 'the rewards after Space on their tab')
      await waitForText(driver, '.content', /积分奖励[\s\S]*注册奖励/, 'the rewards tab')

      // A form opened and filled from the keyboard, closed with Esc.
      await navigate(driver, '资产中心')
      await focus(await button(driver, '充值保费'))
      const formOpener = await driver.switchTo().activeElement()
      await driver.actions().sendKeys(Key.ENTER).perform()
      await dialogText(driver, /模拟充值金额（USDT）/, 'the top-up form from the keyboard')
      await tabUntil('the amount field', `element?.tagName === 'INPUT' && !!element.closest('[role="dialog"]')`)
      // Enter in the field submits the form; the order view replaces it and Esc closes that.
      await driver.actions().sendKeys('1', Key.ENTER).perform()
      await dialogText(driver, /1\.00 USDT · 待处理/, 'the order view after Enter')
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await waitForNoDialog(driver, 'Esc did not close the order view')
      assert.equal(await (await driver.switchTo().activeElement()).getId(), await formOpener.getId(), 'focus did not return to 充值保费')
    })
  })

  it('revokes another device, then this one, which signs the window out', async () => {
    await keepingFailure(driver, 'devices', async () => {
      await navigate(driver, '个人中心')
      await openTab(driver, '登录设备')
      const other = await waitForRow(driver, ['另一台测试设备', '有效'], 'the other device')
      await openRow(driver, other)
      await click(driver, '撤销该设备', { scope: dialogCss })
      await dialogText(driver, /撤销登录设备/, 'the revoke form')
      await expectAccessible(driver, 'the revoke form')
      await submitForm(driver)
      await waitForNoDialog(driver)
      await waitForRow(driver, ['另一台测试设备', '已撤销'], 'the revoked device')
      assert.equal((await elsewhere.get('/users/overview')).status, 401, 'the revoked device is still signed in')

      const deviceId = (await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.keloNative.invoke('device_id', {}).then((text) => done(JSON.parse(text)), () => done(''))`))
      const own = await waitForRow(driver, [deviceId.slice(0, 14), '有效'], 'this device')
      await openRow(driver, own)
      await click(driver, '撤销该设备', { scope: dialogCss })
      await submitForm(driver)
      await waitForSignedOut(driver)
    })
  })

  it('changes the password, which signs out, and signs in with the new one', async () => {
    await keepingFailure(driver, 'password', async () => {
      await signInThroughWindow(driver, username, password)
      await navigate(driver, '个人中心')
      await click(driver, '修改密码')
      await dialogText(driver, /修改登录密码[\s\S]*修改后撤销登录会话，保留独立资金验证和旧仓保护。/, 'the password form')
      await expectAccessible(driver, 'the password form')
      await typeInto(driver, '当前密码', password)
      await typeInto(driver, '新密码', newPassword)
      await typeInto(driver, '确认密码', `${newPassword}x`)
      await submitForm(driver)
      await dialogText(driver, /密码至少八位，且两次输入必须一致。/, 'a confirmation that differs')
      await typeInto(driver, '确认密码', newPassword)
      await submitForm(driver)
      await waitForSignedOut(driver)
      password = newPassword
      await signInThroughWindow(driver, username, newPassword)
      await waitForText(driver, '.account-button', (t) => t.includes(username), 'signed in with the new password')
    })
  })
})
