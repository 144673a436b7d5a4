// Shows the client on a display nobody looks at: starts it through WebKitWebDriver with the
// user's own data folders, waits until its page has mounted, saves a screenshot of the window
// and says where, then closes the client.
import path from 'node:path'

import { launchClient, saveScreenshot, waitForApp } from '../e2e/lib/harness.mjs'

const client = await launchClient()
try {
  await waitForApp(client.driver)
  // Let the page settle its first service calls before the picture is taken.
  await client.driver.wait(
    () => client.driver.executeScript('return document.readyState === "complete"'),
    10_000,
  )
  await new Promise((resolve) => setTimeout(resolve, 1_500))
  const file = await saveScreenshot(client.driver, 'kelo-window')
  console.log(`The client ran without a display; a screenshot of its window is at ${path.resolve(file)}`)
} finally {
  await client.quit()
}
