#pragma once
// A URI split into its parts, and percent-decoding of URI texts.
#include <string>
#include <string_view>

class TNetURI {
  public:
    // Splits `uri` when it is not empty.
    explicit TNetURI(std::string_view uri = {});

    // Stores the text ("\" turned into "/") and splits it into its parts:
    // protocol://user:password@host:port/path/document?params#bookmark.
    // A text without "://" has only path, document, parameters and bookmark.
    void SetURI(std::string_view uri);
    const std::string& URI() const { return uri_; }

    const std::string& Protocol() const { return protocol_; }
    const std::string& Host() const { return host_; }
    const std::string& Port() const { return port_; }
    // Ends with "/"; starts with "/" when the text had a protocol.
    const std::string& Path() const { return path_; }
    const std::string& Document() const { return document_; }
    // Includes the leading "?" (or "=").
    const std::string& Params() const { return params_; }
    const std::string& Bookmark() const { return bookmark_; }
    const std::string& Username() const { return username_; }
    const std::string& Password() const { return password_; }

    // "%hh" becomes the byte hh (1..255); "%00", an escape that is not two
    // hexadecimal digits, or one cut off by the end of the text is dropped.
    // "+" is left as it is.
    static std::string URLDecode(std::string_view text);

  private:
    void SplitPathPart(std::string_view text);

    std::string uri_, protocol_, host_, port_, path_, document_, params_, bookmark_, username_,
        password_;
};
