#pragma once

namespace kesmor::platform {
class MailStore;
class UserFolders;
}

namespace kesmor::tools {

class ToolResultCache;
struct DesktopToolContext;

// What the native tools reach beyond their arguments. Start-up builds one for
// the process from the platform's forms and one ToolResultCache, all of which
// outlive every call; tests build it from fakes. Borrows everything.
struct NativeToolContext {
    platform::UserFolders const& user_folders;
    ToolResultCache& cache;
    platform::MailStore* mail_store = nullptr;  // the e-mail tools fail without one
    // The window, input and screenshot tools answer that they are not
    // available here without it.
    DesktopToolContext* desktop = nullptr;
};

}
