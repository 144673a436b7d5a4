// The line icon of each section of the main shell.
import type { Component } from 'vue'
import { Activity, Bell, FileClock, LayoutDashboard, Shield, SlidersHorizontal, Users, Wallet } from 'lucide-vue-next'
import type { SectionId } from '../core/sections'

export const SECTION_ICONS: Readonly<Record<SectionId, Component>> = {
  workspace: LayoutDashboard,
  records: FileClock,
  assets: Wallet,
  claims: Shield,
  team: Users,
  messages: Bell,
  profile: SlidersHorizontal,
  simulation: Activity,
}
