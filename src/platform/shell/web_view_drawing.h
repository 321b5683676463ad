// How the window's web view draws. WebKit composites the page, and paints it
// with Skia's GPU back end, through OpenGL. Where the machine offers no GPU
// render node (a machine without a graphics driver, a virtual display, a
// container), that OpenGL is Mesa's software rasterizer, which compiles every
// new shader with LLVM on the drawing threads the first time it is needed:
// the window then shows no new frame, or a blank main region, for up to a
// second the first time a screen, a popover or a panel is drawn. There the
// view draws in software without accelerated compositing, which paints the
// same page on the processor without any shader. An explicit WebKit
// compositing variable in the environment leaves the choice to WebKit.
#pragma once

#include <filesystem>

namespace tovren::platform::shell {

enum class WebViewDrawing { WebKitDefault, Software };

// `dri_folder` is where the kernel lists its graphics devices ("/dev/dri");
// a render node is an entry named "renderD<minor>".
WebViewDrawing choose_web_view_drawing(const std::filesystem::path& dri_folder, bool compositing_variable_set);

// The choice for this process: the system's device folder and WebKit's
// WEBKIT_FORCE_COMPOSITING_MODE and WEBKIT_DISABLE_COMPOSITING_MODE.
WebViewDrawing web_view_drawing_for_this_machine();

}  // namespace tovren::platform::shell
