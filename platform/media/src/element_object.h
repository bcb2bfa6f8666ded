// A component object that an element carries: the filter over such an
// element answers the object's interfaces too, and while that filter lives
// the object's interfaces count their references on it (it is the owner).
#pragma once

#include <gst/gst.h>

#include "media/com.h"

namespace media {

struct ElementObject {
    // The object's interface for `iid` (no reference added; counting goes
    // to the owner), or NULL.
    virtual void *element_interface(REFIID iid) = 0;
    // The filter over the element (NULL: none any more).
    virtual void set_element_owner(IUnknown *owner) = 0;

protected:
    ~ElementObject() = default;
};

inline GQuark element_object_quark() { return g_quark_from_static_string("orv-element-object"); }

// The element's object, or NULL.
inline ElementObject *element_object(GstElement *element)
{
    return element != nullptr ? static_cast<ElementObject *>(g_object_get_qdata(G_OBJECT(element), element_object_quark()))
                              : nullptr;
}

inline void set_element_object(GstElement *element, ElementObject *object)
{
    g_object_set_qdata(G_OBJECT(element), element_object_quark(), object);
}

}  // namespace media
