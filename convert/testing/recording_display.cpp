/*
 * Most RunDisplay calls append an entry to log, update the matching state field and then run the
 * test's hook if one is set. A hook therefore already finds its own call recorded.
 */
#include "convert/testing/recording_display.h"

namespace cardwharf::testing {

std::string RecordingDisplay::fileName() {
  log.push_back("fileName");
  return name;
}

void RecordingDisplay::setStatus(const std::string& text) {
  log.push_back("setStatus(" + text + ")");
  status = text;
  if (onStatus) onStatus(text);
}

void RecordingDisplay::setBusy(bool on) {
  log.push_back(on ? "setBusy(true)" : "setBusy(false)");
  busy = on;
}

void RecordingDisplay::processPendingEvents() {
  log.push_back("processPendingEvents");
  if (onPendingEvents) onPendingEvents();
}

void RecordingDisplay::showError(const std::string& message) {
  log.push_back("showError(" + message + ")");
  errors.push_back(message);
}

void RecordingDisplay::closeMainWindow() {
  log.push_back("closeMainWindow");
  closeRequested = true;
}

// Unlike the other calls, this one writes no log entry, so logs compared in tests stay free of it.
// The count is raised before the hook runs.
void RecordingDisplay::runEnding() {
  ++runEndings;
  if (onRunEnding) onRunEnding();
}

}  // namespace cardwharf::testing
