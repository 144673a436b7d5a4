// Where the keyboard focus goes when a layer, a pane or a dialog's content goes away: back to the
// control that opened it while that is still on the page, else to a place the view names, so the
// focus is never left on the page's body.

/** Whether nothing has the focus: it fell back to the body, as it does when its element goes. */
export function focusIsLost(): boolean {
  const active = document.activeElement
  return active === null || active === document.body
}

/** The element that has the focus now, unless it fell back to the body. */
export function focusedElement(): HTMLElement | null {
  const active = document.activeElement
  return active instanceof HTMLElement && active !== document.body ? active : null
}

export interface FocusReturn {
  /** Gives the focus back to the opener, or to the fallback when the opener is gone. */
  restore(fallback?: () => HTMLElement | null | undefined): void
}

/** Remembers the control that opened something; by default the one that has the focus now. */
export function focusReturn(opener: HTMLElement | null = focusedElement()): FocusReturn {
  return {
    restore(fallback) {
      if (opener?.isConnected) opener.focus()
      else fallback?.()?.focus()
    },
  }
}
