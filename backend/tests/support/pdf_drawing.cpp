/*
 * Draws lines of text onto PDF pages with cairo, which remembers the first error it meets, so the
 * drawing calls go unchecked and the status is read at the end.
 */
#include "pdf_drawing.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <stdexcept>

namespace kesmor::testing {

void draw_pdf(std::filesystem::path const& path, std::vector<std::vector<std::string>> const& pages)
{
    constexpr double WIDTH = 595, HEIGHT = 842, MARGIN = 40, FONT = 6, LINE = 8;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, FONT);
    for (auto const& lines : pages) {
        double y = MARGIN;
        for (auto const& line : lines) {
            if (!line.empty()) {
                cairo_move_to(cr, MARGIN, y);
                cairo_show_text(cr, line.c_str());
            }
            // An empty line draws nothing but still takes up its height.
            y += LINE;
        }
        cairo_show_page(cr);
    }
    auto status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    // Finishing the surface writes out the rest of the file, so a write error may show only now.
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(cairo_status_to_string(status));
}

}
