#pragma once
// Whether a mail body's HTML asks for images from the network: an http or
// https address in an image's src or srcset (img, input, picture's source,
// SVG image), a video's poster, any element's background attribute, or a
// CSS url() in a style attribute or a style element; relative addresses
// count too under a <base href> on the network. Entities in attributes
// count as the characters they stand for. The mail view offers to load
// them from this answer; the answer never loads anything (the view's
// request interceptor is what blocks them), so a miss only hides the offer.
// Comments are skipped. One forward pass. Pure, any thread.

#include <QString>

namespace PstRemoteImages {

bool referenced(const QString& html);

// Whether url (an attribute value or a CSS url(), entities already
// decoded) names an http or https address.
bool isRemote(QStringView url);

} // namespace PstRemoteImages
