/*
 * Runs a kind's doLoad() only while `loaded` is false and its doUnload() only while it is true.
 */
#include "engine/assets/Asset.h"

bool Asset::doReload() {
  unload();
  return load();
}

bool Asset::load() {
  if (loaded) return false;
  loaded = doLoad();
  return loaded;
}

bool Asset::unload() {
  if (!loaded) return false;
  if (!doUnload()) return false;
  loaded = false;
  return true;
}

bool Asset::reload() {
  if (!loaded) return false;
  loaded = doReload();
  return loaded;
}
