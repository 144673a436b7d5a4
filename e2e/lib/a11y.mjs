// Accessibility checks in the real window: axe-core's own source is passed to WebDriver's
// execute (the page's content security policy does not apply to it) and run on the page as it
// stands; only serious and critical findings are returned.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(import.meta.url)
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

// Resolves with the serious and critical violations on the page (or inside `context`, a CSS
// selector), each as { id, impact, help, targets }.
export async function seriousViolations(driver, context = 'body') {
  const result = await driver.executeAsyncScript(
    `${axeSource}
     const done = arguments[arguments.length - 1];
     const context = arguments[0];
     window.axe.run(document.querySelector(context) || document, { resultTypes: ['violations'] }).then(
       (r) => done({ ok: true, violations: r.violations.map((v) => ({
         id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')) })) }),
       (e) => done({ ok: false, message: String(e && e.message) }))`,
    context,
  )
  if (!result.ok) {
    throw new Error(`axe-core did not run: ${result.message}`)
  }
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
}
