// The one door from the pages to the program: commands by name and events between windows.
// Command names and argument keys are written down here and nowhere else.

const OUTSIDE_TEXT = '只能在桌面宠物程序里运行';

function shellApi() {
  const api = globalThis.__mvShell;
  if (!api) throw new Error(OUTSIDE_TEXT);
  return api;
}

export const native = {
  /** Calls a command; resolves with its JSON result, rejects with its failure text (a string). */
  invoke(cmd, args) {
    return shellApi().invoke(cmd, args);
  },
  /** Subscribes to an event; the handler gets the payload alone. Resolves to an unlisten function. */
  listen(event, handler) {
    return shellApi().listen(event, (e) => handler(e.payload));
  },
  /** Broadcasts an event to every window, this one included. */
  emit(event, payload) {
    return shellApi().emit(event, payload);
  },

  installationId() { return this.invoke('installation_id'); },
  systemInfo() { return this.invoke('system_info'); },
  tokenGet() { return this.invoke('token_get'); },
  tokenSet(token) { return this.invoke('token_set', { token }); },
  tokenClear() { return this.invoke('token_clear'); },
  qrSvg(text) { return this.invoke('qr_svg', { text }); },
  apiCall(method, path, body) { return this.invoke('api_call', { method, path, body }); },
  workArea() { return this.invoke('pet_work_area'); },
  primaryWorkArea() { return this.invoke('primary_work_area'); },
  monitorAreaAt(x, y) { return this.invoke('monitor_area_at', { x, y }); },
  movePet(x, y) { return this.invoke('pet_move', { x, y }); },
  // Moves at later times, [delay ms, x, y] each; any later move drops what is left.
  movePetPlan(moves) { return this.invoke('pet_move_plan', { moves }); },
  petFocus() { return this.invoke('pet_focus'); },
  petPosition() { return this.invoke('pet_position'); },
  petDrag(active) { return this.invoke('pet_drag', { active }); },
  setHitRects(rects) { return this.invoke('pet_hit_rects', { rects }); },
  cursorInWindow() { return this.invoke('pet_cursor'); },
  foregroundBusy() { return this.invoke('foreground_busy'); },
  screenLocked() { return this.invoke('screen_locked'); },
  userIdleSeconds() { return this.invoke('user_idle_seconds'); },
  frontWindow() { return this.invoke('front_window'); },
  windowList() { return this.invoke('window_list'); },
  visitorShow(visible) { return this.invoke('visitor_show', { visible }); },
  visitorMove(x, y) { return this.invoke('visitor_move', { x, y }); },
  visitorHitRects(rects) { return this.invoke('visitor_hit_rects', { rects }); },
  openWindow(label) { return this.invoke('open_window', { label }); },
  closeWindow(label) { return this.invoke('close_window', { label }); },
  autostartGet() { return this.invoke('autostart_get'); },
  autostartSet(enabled) { return this.invoke('autostart_set', { enabled }); },
  trayUpdate(info) { return this.invoke('tray_update', { info }); },
  /** Fire and forget: a failed write is never the page's concern. */
  log(line) {
    this.invoke('debug_log', { line }).catch(() => {});
  },
  openUrl(url) { return this.invoke('open_url', { url }); },
  updateCheck() { return this.invoke('update_check'); },
  updateInstall() { return this.invoke('update_install'); },
  updateAutoSet(enabled) { return this.invoke('update_auto_set', { enabled }); },
  updateApply() { return this.invoke('update_apply'); },
};
