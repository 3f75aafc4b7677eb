// Draws the application's image resources into a folder: simple flat glyphs, light on transparent.
// Run once after changing a drawing: draw_images <folder> (the pictures are kept in the source tree).
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {
// These colours are shared by every drawing below, and kGlyph is the pen colour passed to most
// glyph calls. kGreen and kRed mark the connected, stop, cancel, add and validate glyphs.
const QColor kGlyph(0xBE, 0xBE, 0xBE);
const QColor kGreen(0x3C, 0xC8, 0x78);
const QColor kRed(0xE0, 0x50, 0x50);
const QColor kBlue(0x4A, 0x90, 0xE2);
const QColor kLaser(0xFF, 0x40, 0x40);

// main sets gFolder before the first save, and save joins it with '/' and the file name. gFailures
// counts failed writes and decides the exit code.
QString gFolder;
int gFailures = 0;

// When format is null, QImageWriter chooses the format from the file suffix. A failed write is
// reported on stderr and counted instead of stopping, so the later images are still attempted.
void save(const QString& name, const QImage& image, const char* format = nullptr)
{
    QImageWriter writer(gFolder + QLatin1Char('/') + name, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(writer.errorString()));
        ++gFailures;
    }
}

// A square glyph drawn on a 64-pixel canvas with a pen of the given colour.
void glyph(const QString& name, const QColor& color, const std::function<void(QPainter&)>& draw, int size = 64)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared to transparent first. Only the
    // strokes then become visible.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every drawing uses a fixed 64-unit space, and this scale maps it onto the real size. For
    // example, size 24 gives a factor of 0.375, so (32,32) lands at (12,12) and the 5-unit pen is
    // about 1.9 pixels wide.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(QPen(color, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // With no brush, shapes are outlines only. A callback that wants a fill sets its own brush, as
    // Continue, ContinueStop, Gray and Depth do.
    p.setBrush(Qt::NoBrush);
    draw(p);
    // The painter must be ended before the image is written, so that all drawing is finished and
    // the image is no longer being painted.
    p.end();
    save(name, image);
}

// The shaft runs from y-14 to y+6, and the two head strokes meet at its tip. For example,
// arrowDown(p, 32, 46) draws the shaft from 32 to 52 and the head through (24,44), (32,52) and
// (40,44).
void arrowDown(QPainter& p, double x, double y)
{
    p.drawLine(QPointF(x, y - 14), QPointF(x, y + 6));
    p.drawPolyline(QPolygonF({QPointF(x - 8, y - 2), QPointF(x, y + 6), QPointF(x + 8, y - 2)}));
}

void plug(QPainter& p, bool joined)
{
    // The gap moves the left half 8 units left and the right half 8 units right. Joined, the left
    // prongs end at x=32, where the right body starts, so the halves touch. Apart, the prongs end
    // at 24 and the right body starts at 40, leaving a 16-unit space.
    const double gap = joined ? 0 : 8;
    // left half
    p.drawRoundedRect(QRectF(10 - gap, 22, 16, 20), 4, 4);
    // With the gap this cable starts at x=-6, and the right cable on the last line ends at 70.
    // Both run off the 64-unit canvas and are cut at its edge.
    p.drawLine(QPointF(2 - gap, 32), QPointF(10 - gap, 32));
    p.drawLine(QPointF(26 - gap, 26), QPointF(32 - gap, 26));
    p.drawLine(QPointF(26 - gap, 38), QPointF(32 - gap, 38));
    // right half
    p.drawRoundedRect(QRectF(32 + gap, 22, 20, 20), 4, 4);
    p.drawLine(QPointF(52 + gap, 32), QPointF(62 + gap, 32));
}

void eye(QPainter& p, bool crossed)
{
    QPainterPath path;
    path.moveTo(6, 32);
    // The two quadratic curves share the end points (6,32) and (58,32). Bending towards (32,8) and
    // then (32,56), they close the almond outline that frames the 7-unit pupil.
    path.quadTo(32, 8, 58, 32);
    path.quadTo(32, 56, 6, 32);
    p.drawPath(path);
    p.drawEllipse(QPointF(32, 32), 7, 7);
    // The crossed version adds one diagonal stroke from lower left to upper right.
    if (crossed) p.drawLine(QPointF(12, 54), QPointF(52, 10));
}

QImage logo(int w, int h, bool withSubtitle)
{
    // No transparent fill is needed here, because the gradient rectangle covers the whole image
    // before anything else is drawn.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, QColor(36, 36, 36));
    bg.setColorAt(1, QColor(71, 71, 71));
    p.fillRect(image.rect(), bg);
    // The laser line over a step, as the sensor sees it.
    p.setPen(QPen(kLaser, h / 40.0 + 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Every measure is a fraction of h or w. For h=230, the pen is 230/40+1 = 6.75 wide, the
    // baseline is at 179.4, the step rises 36.8 above it, the title is 78 pixels and the subtitle
    // 29 pixels (int of 29.9).
    const double base = h * 0.78;
    // The line spans 6% to 94% of the width. The raised step lies between 40% and 60%, and each
    // ramp is 4% wide.
    p.drawPolyline(QPolygonF({QPointF(w * 0.06, base), QPointF(w * 0.36, base), QPointF(w * 0.40, base - h * 0.16),
                              QPointF(w * 0.60, base - h * 0.16), QPointF(w * 0.64, base), QPointF(w * 0.94, base)}));
    // The families are asked for by name; if one is not installed, Qt substitutes another, so the
    // text depends on the fonts of the machine running this.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setBold(true);
    title.setPixelSize(int(h * 0.34));
    p.setFont(title);
    p.setPen(QColor(0xF0, 0xF0, 0xF0));
    p.drawText(QRectF(0, h * 0.04, w, h * 0.42), Qt::AlignCenter, QStringLiteral("QUARRIN"));
    // The title box covers 4% to 46% of the height, and the subtitle box covers 42% to 60%. Only
    // the 480x230 logo asks for the subtitle.
    if (withSubtitle) {
        QFont sub(QStringLiteral("WenQuanYi Micro Hei"));
        sub.setPixelSize(int(h * 0.13));
        p.setFont(sub);
        p.setPen(kGlyph);
        p.drawText(QRectF(0, h * 0.42, w, h * 0.18), Qt::AlignCenter,
                   QStringLiteral("三维激光线扫描传感器"));
    }
    p.end();
    return image;
}

QImage appIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // This uses the same 64-unit space as glyph. Size 32 gives a factor of 0.5, and 64 gives 1.0.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(42, 42, 42));
    // The dark rounded square leaves a 2-unit transparent margin. Above it are a light ring with
    // its handle and a laser-coloured bar along the bottom.
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(30, 28), 16, 16);
    p.drawLine(QPointF(38, 38), QPointF(48, 48));
    p.setPen(QPen(kLaser, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 54), QPointF(56, 54));
    p.end();
    return image;
}

QImage arrowPicture(bool down)
{
    // The image is opaque RGB32, filled with the background colour, because these pictures are
    // saved as JPEG, which keeps no alpha. They are drawn at their real 32-pixel size with no
    // scaling.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(0x2A, 0x2A, 0x2A));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kGlyph, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // down gives a V with its point at (16,20). Otherwise the same three points are mirrored, with
    // the point at (16,12).
    if (down) p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(16, 20), QPointF(24, 12)}));
    else p.drawPolyline(QPolygonF({QPointF(8, 20), QPointF(16, 12), QPointF(24, 20)}));
    p.end();
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    // Drawing text with QFont needs a QGuiApplication, so it is created before any image is drawn.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: draw_images <folder>\n");
        // A missing folder argument returns 2, which keeps it apart from the 1 returned for write
        // failures.
        return 2;
    }
    gFolder = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates missing parent folders. A folder that cannot be created shows up later
    // as write failures counted by save.
    QDir().mkpath(gFolder);

    // All three logos come from one drawing at different sizes, and only the largest carries the
    // subtitle.
    save(QStringLiteral("logo.png"), logo(480, 230, true));
    save(QStringLiteral("Quarrin.png"), logo(300, 120, false));
    save(QStringLiteral("Title.png"), logo(240, 60, false));
    // The ico format is named explicitly. If no writer for it is available, the write fails and is
    // counted like any other.
    save(QStringLiteral("QN2.ico"), appIcon(64), "ico");
    save(QStringLiteral("QN.ico"), appIcon(32), "ico");

    glyph(QStringLiteral("NotConnect.png"), kGlyph, [](QPainter& p) { plug(p, false); });
    glyph(QStringLiteral("Connect.png"), kGreen, [](QPainter& p) { plug(p, true); });
    glyph(QStringLiteral("NotVisble.png"), kGlyph, [](QPainter& p) { eye(p, true); });
    glyph(QStringLiteral("Visble.png"), kGlyph, [](QPainter& p) { eye(p, false); });
    glyph(QStringLiteral("Capture.png"), kGlyph, [](QPainter& p) {
        p.drawRoundedRect(QRectF(6, 18, 52, 36), 6, 6);
        p.drawLine(QPointF(22, 18), QPointF(26, 10));
        p.drawLine(QPointF(26, 10), QPointF(38, 10));
        p.drawLine(QPointF(38, 10), QPointF(42, 18));
        p.drawEllipse(QPointF(32, 36), 10, 10);
    });
    glyph(QStringLiteral("Continue.png"), kGlyph, [](QPainter& p) {
        p.setBrush(kGlyph);
        p.drawPolygon(QPolygonF({QPointF(18, 10), QPointF(52, 32), QPointF(18, 54)}));
    });
    glyph(QStringLiteral("ContinueStop.png"), kRed, [](QPainter& p) {
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(14, 12, 12, 40), 2, 2);
        p.drawRoundedRect(QRectF(38, 12, 12, 40), 2, 2);
    });
    glyph(QStringLiteral("Point.png"), kGlyph, [](QPainter& p) {
        p.setPen(QPen(kBlue, 6, Qt::SolidLine, Qt::RoundCap));
        // Six blue dots step 9.5 units from x=8 to x=55.5, with heights following a sine wave. For
        // example, i=1 gives y = 16 + 6·sin(1.1) ≈ 21.3.
        for (int i = 0; i < 6; ++i) p.drawPoint(QPointF(8 + i * 9.5, 16 + 6 * std::sin(i * 1.1)));
        // A pen set inside a callback stays in force for the rest of that painter. The default
        // glyph pen is restored here so the arrow and base line match the other glyphs.
        p.setPen(QPen(kGlyph, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        arrowDown(p, 32, 46);
        p.drawLine(QPointF(14, 58), QPointF(50, 58));
    });
    glyph(QStringLiteral("Gray.png"), kGlyph, [](QPainter& p) {
        QLinearGradient g(6, 0, 58, 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.setBrush(g);
        p.drawRect(QRectF(8, 6, 48, 24));
        p.setBrush(Qt::NoBrush);
        arrowDown(p, 32, 48);
        p.drawLine(QPointF(14, 58), QPointF(50, 58));
    });
    glyph(QStringLiteral("Down.png"), kGlyph, [](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(16, 24), QPointF(32, 40), QPointF(48, 24)}));
    }, 32);
    glyph(QStringLiteral("Up.png"), kGlyph, [](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(24, 16), QPointF(40, 32), QPointF(24, 48)}));
    }, 32);
    glyph(QStringLiteral("icon_min.png"), kGlyph, [](QPainter& p) { p.drawLine(QPointF(14, 40), QPointF(50, 40)); }, 40);
    glyph(QStringLiteral("icon_max.png"), kGlyph, [](QPainter& p) { p.drawRect(QRectF(16, 16, 32, 32)); }, 40);
    glyph(QStringLiteral("icon_close.png"), kGlyph, [](QPainter& p) {
        p.drawLine(QPointF(16, 16), QPointF(48, 48));
        p.drawLine(QPointF(48, 16), QPointF(16, 48));
    }, 40);
    {
        // The swatch is a solid 16x16 fill with nothing drawn on it, so it is saved directly
        // rather than through glyph.
        QImage gray(16, 16, QImage::Format_ARGB32_Premultiplied);
        gray.fill(QColor(0x50, 0x50, 0x50));
        save(QStringLiteral("GrayColor.png"), gray);
    }

    // Packaged for the 3-D view's tool set.
    glyph(QStringLiteral("Axes.png"), kGlyph, [](QPainter& p) {
        // Each axis sets its own pen, so the glyph colour passed in is never used. All three axes
        // start at the shared origin (14,50).
        p.setPen(QPen(kRed, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 50), QPointF(54, 50));
        p.setPen(QPen(kGreen, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 50), QPointF(14, 10));
        p.setPen(QPen(kBlue, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 50), QPointF(36, 30));
    });
    glyph(QStringLiteral("Click.png"), kGlyph, [](QPainter& p) {
        p.drawPolygon(QPolygonF({QPointF(16, 8), QPointF(48, 36), QPointF(34, 38), QPointF(42, 56),
                                 QPointF(34, 58), QPointF(28, 42), QPointF(16, 50)}));
    });
    glyph(QStringLiteral("Depth.png"), kGlyph, [](QPainter& p) {
        QLinearGradient g(0, 8, 0, 56);
        g.setColorAt(0, kRed);
        g.setColorAt(0.5, kGreen);
        g.setColorAt(1, kBlue);
        p.setBrush(g);
        p.drawRect(QRectF(22, 8, 20, 48));
    });
    glyph(QStringLiteral("Distance.png"), kGlyph, [](QPainter& p) {
        p.drawLine(QPointF(8, 32), QPointF(56, 32));
        p.drawLine(QPointF(8, 20), QPointF(8, 44));
        p.drawLine(QPointF(56, 20), QPointF(56, 44));
    });
    glyph(QStringLiteral("Full.png"), kGlyph, [](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(8, 22), QPointF(8, 8), QPointF(22, 8)}));
        p.drawPolyline(QPolygonF({QPointF(42, 8), QPointF(56, 8), QPointF(56, 22)}));
        p.drawPolyline(QPolygonF({QPointF(56, 42), QPointF(56, 56), QPointF(42, 56)}));
        p.drawPolyline(QPolygonF({QPointF(22, 56), QPointF(8, 56), QPointF(8, 42)}));
    });
    glyph(QStringLiteral("In.png"), kGlyph, [](QPainter& p) {
        p.drawEllipse(QPointF(28, 28), 18, 18);
        p.drawLine(QPointF(41, 41), QPointF(56, 56));
        p.drawLine(QPointF(20, 28), QPointF(36, 28));
        p.drawLine(QPointF(28, 20), QPointF(28, 36));
    });
    glyph(QStringLiteral("Out.png"), kGlyph, [](QPainter& p) {
        p.drawEllipse(QPointF(28, 28), 18, 18);
        p.drawLine(QPointF(41, 41), QPointF(56, 56));
        p.drawLine(QPointF(20, 28), QPointF(36, 28));
    });
    glyph(QStringLiteral("Map.png"), kGlyph, [](QPainter& p) {
        p.drawPolygon(QPolygonF({QPointF(6, 14), QPointF(24, 8), QPointF(40, 14), QPointF(58, 8), QPointF(58, 50),
                                 QPointF(40, 56), QPointF(24, 50), QPointF(6, 56)}));
        p.drawLine(QPointF(24, 8), QPointF(24, 50));
        p.drawLine(QPointF(40, 14), QPointF(40, 56));
    });
    glyph(QStringLiteral("Move.png"), kGlyph, [](QPainter& p) {
        p.drawLine(QPointF(32, 6), QPointF(32, 58));
        p.drawLine(QPointF(6, 32), QPointF(58, 32));
        p.drawPolyline(QPolygonF({QPointF(24, 14), QPointF(32, 6), QPointF(40, 14)}));
        p.drawPolyline(QPolygonF({QPointF(24, 50), QPointF(32, 58), QPointF(40, 50)}));
        p.drawPolyline(QPolygonF({QPointF(14, 24), QPointF(6, 32), QPointF(14, 40)}));
        p.drawPolyline(QPolygonF({QPointF(50, 24), QPointF(58, 32), QPointF(50, 40)}));
    });
    glyph(QStringLiteral("Reset.png"), kGlyph, [](QPainter& p) {
        // Arc angles are in sixteenths of a degree, counted counter-clockwise from 3 o'clock. This
        // arc starts at 60°, near (42,14.7), and sweeps 300° round to 0°. The 60° opening is left
        // at the upper right, where the arrowhead sits by the start.
        p.drawArc(QRectF(12, 12, 40, 40), 60 * 16, 300 * 16);
        p.drawPolyline(QPolygonF({QPointF(40, 6), QPointF(44, 15), QPointF(34, 18)}));
    });
    glyph(QStringLiteral("Switch.png"), kGlyph, [](QPainter& p) {
        p.drawLine(QPointF(8, 22), QPointF(52, 22));
        p.drawPolyline(QPolygonF({QPointF(44, 14), QPointF(52, 22), QPointF(44, 30)}));
        p.drawLine(QPointF(12, 42), QPointF(56, 42));
        p.drawPolyline(QPolygonF({QPointF(20, 34), QPointF(12, 42), QPointF(20, 50)}));
    });
    glyph(QStringLiteral("seg.png"), kGlyph, [](QPainter& p) {
        p.drawLine(QPointF(8, 56), QPointF(56, 8));
        // A 9-unit round pen in the laser colour turns the two line ends into dots.
        p.setPen(QPen(kLaser, 9, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(QPointF(8, 56));
        p.drawPoint(QPointF(56, 8));
    });
    glyph(QStringLiteral("dataDown.png"), kGlyph, [](QPainter& p) {
        arrowDown(p, 32, 36);
        p.drawLine(QPointF(12, 52), QPointF(52, 52));
    });
    glyph(QStringLiteral("smallCancel.png"), kRed, [](QPainter& p) {
        p.drawLine(QPointF(18, 18), QPointF(46, 46));
        p.drawLine(QPointF(46, 18), QPointF(18, 46));
    }, 24);
    glyph(QStringLiteral("smallPause.png"), kGlyph, [](QPainter& p) {
        p.drawLine(QPointF(24, 16), QPointF(24, 48));
        p.drawLine(QPointF(40, 16), QPointF(40, 48));
    }, 24);
    glyph(QStringLiteral("smallRevert.png"), kGlyph, [](QPainter& p) {
        // The arc starts at 90°, the top point (32,14), and sweeps 270° to the right side. The
        // arrowhead's corner sits on that starting point.
        p.drawArc(QRectF(14, 14, 36, 36), 90 * 16, 270 * 16);
        p.drawPolyline(QPolygonF({QPointF(26, 6), QPointF(32, 14), QPointF(24, 20)}));
    }, 24);
    glyph(QStringLiteral("smallSegmentIn.png"), kGreen, [](QPainter& p) {
        p.drawRect(QRectF(12, 12, 40, 40));
        p.drawLine(QPointF(24, 32), QPointF(40, 32));
        p.drawLine(QPointF(32, 24), QPointF(32, 40));
    }, 24);
    glyph(QStringLiteral("smallSegmentOut.png"), kRed, [](QPainter& p) {
        p.drawRect(QRectF(12, 12, 40, 40));
        p.drawLine(QPointF(24, 32), QPointF(40, 32));
    }, 24);
    glyph(QStringLiteral("smallValidate.png"), kGreen, [](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(12, 34), QPointF(26, 48), QPointF(52, 18)}));
    }, 24);
    // JPEG is named explicitly, which is why arrowPicture draws on an opaque background.
    save(QStringLiteral("up.jpg"), arrowPicture(false), "jpg");
    save(QStringLiteral("down.jpg"), arrowPicture(true), "jpg");
    // Every image is attempted first; the exit code is 1 if any single write failed.
    return gFailures == 0 ? 0 : 1;
}
