// Keeping the keyboard inside a layer that covers the page (a dialog, a drawer): Tab and
// Shift+Tab go round its controls, focus that lands outside it is brought back, and Esc asks it
// to close. Layers stack: only the newest open one acts, so that a dialog opened over a drawer
// has the keyboard to itself and the drawer takes it back when the dialog goes.
import { onBeforeUnmount, watch, type Ref } from 'vue'

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

interface Layer {
  container: Ref<HTMLElement | null>
  // Read at each event as well, so that a layer being closed lets the focus go at once, before
  // the watcher that removes it has run.
  active(): boolean
  escape(): void
}

const layers: Layer[] = []

/** The controls of a container that Tab reaches, in document order. */
export function focusables(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE))
}

function topmost(): Layer | undefined {
  for (let i = layers.length - 1; i >= 0; i--) if (layers[i].active()) return layers[i]
  return undefined
}

function onKeydown(event: KeyboardEvent) {
  const layer = topmost()
  const box = layer?.container.value
  if (!layer || !box) return
  if (event.key === 'Escape') {
    event.stopPropagation()
    layer.escape()
    return
  }
  if (event.key !== 'Tab') return
  const items = focusables(box)
  if (items.length === 0) {
    event.preventDefault()
    box.focus()
    return
  }
  const first = items[0]
  const last = items[items.length - 1]
  const active = document.activeElement
  const inside = active instanceof Node && box.contains(active)
  if (event.shiftKey && (active === first || active === box || !inside)) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault()
    first.focus()
  }
}

// Focus that lands outside the layer (a click elsewhere, a script) is brought back, so the page
// behind it is never operated while it is open.
function onFocusIn(event: FocusEvent) {
  const box = topmost()?.container.value
  if (box && event.target instanceof Node && !box.contains(event.target)) {
    ;(focusables(box)[0] ?? box).focus()
  }
}

function open(layer: Layer) {
  if (layers.includes(layer)) return
  if (layers.length === 0) {
    document.addEventListener('keydown', onKeydown)
    document.addEventListener('focusin', onFocusIn)
  }
  layers.push(layer)
}

function close(layer: Layer) {
  const index = layers.indexOf(layer)
  if (index < 0) return
  layers.splice(index, 1)
  if (layers.length === 0) {
    document.removeEventListener('keydown', onKeydown)
    document.removeEventListener('focusin', onFocusIn)
  }
}

/**
 * Traps the keyboard in `container` while `active` holds, and calls `escape` on Esc. The layer is
 * left when `active` turns false and when the component goes.
 */
export function useFocusTrap(container: Ref<HTMLElement | null>, active: () => boolean, escape: () => void): void {
  const layer: Layer = { container, active, escape }
  watch(active, (on) => (on ? open(layer) : close(layer)), { immediate: true })
  onBeforeUnmount(() => close(layer))
}
