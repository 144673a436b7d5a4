// Shows the client on a display nobody looks at: starts it through WebKitWebDriver with the
// user's own data folders, waits until its page has settled (the sign-in view shows its
// challenge, the main shell has its data, or a notice says why neither came), saves a
// screenshot of the window and says where, then closes the client. A page that never settles
// is still photographed, but the script says so and ends with a failure status.
import path from 'node:path'

import { launchClient, saveScreenshot, waitForApp } from '../e2e/lib/harness.mjs'

const settleLimitMs = 30_000

// True once nothing is pending, the images and fonts are in, and the page shows one of its
// settled states.
const settledScript = `
  const pending = document.querySelector('.spin, .live-dot.pending, .status-box')
  const images = [...document.images].every((image) => image.complete && image.naturalWidth > 0)
  const fonts = !document.fonts || document.fonts.status === 'loaded'
  const question = document.querySelector('.challenge-question')
  const challenge = !!question && /=\\s*\\?$/.test(question.textContent.trim())
  const balance = document.querySelector('.footer-balance')
  const shell = !!document.querySelector('.shell') && !!balance && balance.textContent.includes('USDT')
  const notice = !!document.querySelector('[role="alert"]')
  return !pending && images && fonts && (challenge || shell || notice)`

const client = await launchClient()
let settled = true
try {
  await waitForApp(client.driver)
  try {
    await client.driver.wait(() => client.driver.executeScript(settledScript), settleLimitMs)
  } catch {
    settled = false
  }
  // The engine paints parts of the view a little after the page has settled (a picture taken
  // at once lacked the logo and the sign-in view's left half): the picture counts once two
  // taken a moment apart are the same.
  let picture = await client.driver.takeScreenshot()
  for (const started = Date.now(); settled && Date.now() - started < settleLimitMs; ) {
    await new Promise((resolve) => setTimeout(resolve, 300))
    const next = await client.driver.takeScreenshot()
    if (next === picture) break
    picture = next
    if (Date.now() - started >= settleLimitMs) settled = false
  }
  const file = await saveScreenshot(client.driver, 'kelo-window')
  if (settled) {
    console.log(`The client ran without a display; a screenshot of its window is at ${path.resolve(file)}`)
  } else {
    console.error(
      `The client's page did not settle within ${settleLimitMs / 1000} s; the screenshot at ${path.resolve(file)} shows what it had then`,
    )
    process.exitCode = 1
  }
} finally {
  await client.quit()
}
