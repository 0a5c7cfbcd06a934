#pragma once

// Owners of GLib resources, shared by the Linux platform forms and the desktop
// host. Nothing else calls g_object_unref, g_free or g_error_free.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace kesmor::platform {

// One reference to a GObject.
template<typename T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* p) { return GRef(p); }  // a *_new() result, already ours
    static GRef sink(T* p)  // a floating object (a widget not yet in a container)
    {
        if (p)
            g_object_ref_sink(p);
        return GRef(p);
    }
    static GRef retain(T* p)  // a borrowed object we keep
    {
        if (p)
            g_object_ref(p);
        return GRef(p);
    }

    GRef(GRef&& o) noexcept
        : m_p(std::exchange(o.m_p, nullptr))
    {
    }
    GRef& operator=(GRef o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    GRef(GRef const& o)
        : m_p(o.m_p)
    {
        if (m_p)
            g_object_ref(m_p);
    }
    ~GRef()
    {
        if (m_p)
            g_object_unref(m_p);
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Gives the reference up to a caller that takes it over.
    T* release() { return std::exchange(m_p, nullptr); }

private:
    explicit GRef(T* p)
        : m_p(p)
    {
    }
    T* m_p = nullptr;
};

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GStrvFree {
    void operator()(char** v) const { g_strfreev(v); }
};
// A list that holds one reference to each of its objects.
struct GObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using GCharPtr = std::unique_ptr<char, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

// For out-parameters: GError* raw = nullptr; f(&raw); GErrorPtr error(raw);
inline char const* error_text(GError const* error) { return error ? error->message : "unknown error"; }

}
