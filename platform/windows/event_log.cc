/*
 * Reports entries to the Windows event log and maintains the registry key that lets the log's
 * viewer render them. Writing and registration share no state, only kServiceName: it is both the
 * source name opened for an entry and the last part of the key, so the two must stay equal for
 * Windows to find the message table. Each write opens and closes its own source handle.
 */
#include "platform/windows/event_log.h"

#include <windows.h>

#include "core/error.h"
#include "core/service_identity.h"
#include "platform/windows/wide.h"

namespace veltramonde::windows {
namespace {

// The one message of the table: "%1".
constexpr DWORD kEventText = 1;

std::wstring SourceKey() {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Wide(kServiceName);
}

}  // namespace

void WriteEvent(EventType type, const std::string& text) {
  const std::wstring source_name = Wide(kServiceName);
  HANDLE source = ::RegisterEventSourceW(nullptr, source_name.c_str());
  if (source == nullptr) return;
  const WORD kind = type == EventType::kError     ? EVENTLOG_ERROR_TYPE
                    : type == EventType::kWarning ? EVENTLOG_WARNING_TYPE
                                                  : EVENTLOG_INFORMATION_TYPE;
  const std::wstring wide = Wide(text);
  // The single string fills %1; the pointer is borrowed from `wide`, which must live until
  // ReportEventW returns.
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(source, kind, 0, kEventText, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

void RegisterEventLogSource(const std::filesystem::path& executable) {
  HKEY key = nullptr;
  // Opens the key if it already exists, so registering again overwrites both values.
  const LSTATUS opened = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey().c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) {
    throw Error("Cannot register the event log source: " + SystemErrorText(opened));
  }
  const std::wstring file = executable.wstring();
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The size is in bytes and counts the terminating null: a 10-character path gives (10 + 1) * 2 =
  // 22.
  LSTATUS written = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                     reinterpret_cast<const BYTE*>(file.c_str()),
                                     static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (written == ERROR_SUCCESS) {
    written = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  ::RegCloseKey(key);
  if (written != ERROR_SUCCESS) {
    // Leaves no half-filled key behind; `written` already holds the error to report.
    UnregisterEventLogSource();
    throw Error("Cannot register the event log source: " + SystemErrorText(written));
  }
}

void UnregisterEventLogSource() { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey().c_str()); }

}  // namespace veltramonde::windows
