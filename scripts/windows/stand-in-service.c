/* A stand-in for another program registered as the service SrvVeltramonde,
 * built by test-installer.sh (mingw-w64) to test the setup's take-over.
 *
 * Run by the service control manager, it reports itself running and stops
 * when asked. Given the argument -nostop (in the service's command line), it
 * accepts no stop request, as a program that hangs would; it then ends only
 * when a file standin.quit appears beside it. It writes nothing. */
#include <windows.h>

static SERVICE_STATUS_HANDLE status_handle;
static SERVICE_STATUS status;
static HANDLE stop_event;
static int accepts_stop = 1;

static void Report(DWORD state) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = (state == SERVICE_RUNNING && accepts_stop) ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(status_handle, &status);
}

static DWORD WINAPI Control(DWORD control, DWORD type, LPVOID data, LPVOID context) {
  (void)type;
  (void)data;
  (void)context;
  if (control == SERVICE_CONTROL_STOP && accepts_stop) {
    Report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

/* The path of standin.quit beside this program. */
static void QuitFile(wchar_t* path, DWORD size) {
  DWORD length = GetModuleFileNameW(NULL, path, size);
  while (length > 0 && path[length - 1] != L'\\') --length;
  path[length] = 0;
  lstrcatW(path, L"standin.quit");
}

static void WINAPI Main(DWORD argc, LPWSTR* argv) {
  wchar_t quit[MAX_PATH + 16];
  (void)argc;
  (void)argv;
  status_handle = RegisterServiceCtrlHandlerExW(L"SrvVeltramonde", Control, NULL);
  stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
  QuitFile(quit, MAX_PATH);
  Report(SERVICE_RUNNING);
  while (WaitForSingleObject(stop_event, 200) == WAIT_TIMEOUT) {
    if (GetFileAttributesW(quit) != INVALID_FILE_ATTRIBUTES) break;
  }
  Report(SERVICE_STOPPED);
}

int wmain(int argc, wchar_t** argv) {
  SERVICE_TABLE_ENTRYW table[] = {{L"SrvVeltramonde", Main}, {NULL, NULL}};
  if (argc > 1 && lstrcmpiW(argv[1], L"-nostop") == 0) accepts_stop = 0;
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
