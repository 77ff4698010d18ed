// The sheets the coordinator asks its front end for, registered in one place: one factory per
// kind of sheet, called at the kind's first showing, its sheet then kept. A new sheet needs its
// controller, its view and one registration line; the coordinator shows every kind the same way.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/smugmug_session.h"
#include "upload/error_store.h"

namespace trovel {

// A kind of sheet and what it is shown for.
template <typename Argument>
struct SheetKind {
    const char* name;
};

namespace sheets {
// The login of an account without a usable token, or of an account being added.
inline constexpr SheetKind<std::shared_ptr<ZTSmugmugSession>> login{"login"};
// The photos of the run that failed; closing it calls the coordinator's finished().
inline constexpr SheetKind<std::shared_ptr<ZTTrovelErrorStore>> errorList{"error list"};
// The preferences, given the account's details.
inline constexpr SheetKind<std::shared_ptr<ZTSmugMugAccount>> preferences{"preferences"};
// The account manager, given the account names; it posts AccountManagerNotification on closing.
inline constexpr SheetKind<std::vector<std::string>> accountManager{"account manager"};
// Gallery creation for the session; it posts AlbumAddedNotification.
inline constexpr SheetKind<std::shared_ptr<ZTSmugmugSession>> createGallery{"create gallery"};
}  // namespace sheets

// A sheet as its front end made it.
template <typename Argument>
struct Sheet {
    // Begins the sheet for the argument.
    std::function<void(Argument)> show;
    // Whether it is up: a sheet up is not begun again. Without it a sheet is begun each time.
    std::function<bool()> shown;
};

// Main thread.
class SheetRegistry {
public:
    // The kind's factory, replacing one registered before (and the sheet it made).
    template <typename Argument>
    void add(const SheetKind<Argument>& kind,
             std::type_identity_t<std::function<Sheet<Argument>()>> factory) {
        entries_[kind.name] = Entry{std::move(factory), {}};
    }
    // A sheet that is only an action, never up (the command line's, a test's): show runs each
    // time the coordinator asks.
    template <typename Argument>
    void addAction(const SheetKind<Argument>& kind,
                   std::type_identity_t<std::function<void(Argument)>> show) {
        add(kind, std::function<Sheet<Argument>()>([show = std::move(show)] {
                return Sheet<Argument>{show, {}};
            }));
    }
    // Shows the kind's sheet for the argument, made first if need be, unless it is up. False
    // when no factory is registered for the kind (the caller then does without).
    template <typename Argument>
    bool show(const SheetKind<Argument>& kind, Argument argument) {
        auto it = entries_.find(kind.name);
        if (it == entries_.end()) return false;
        auto* made = std::any_cast<Sheet<Argument>>(&it->second.made);
        if (!made) {
            auto& factory = std::any_cast<std::function<Sheet<Argument>()>&>(it->second.factory);
            it->second.made = factory();
            made = std::any_cast<Sheet<Argument>>(&it->second.made);
        }
        if (made->shown && made->shown()) return true;
        if (made->show) made->show(std::move(argument));
        return true;
    }
    template <typename Argument>
    bool has(const SheetKind<Argument>& kind) const {
        return entries_.count(kind.name) > 0;
    }
    // Forgets every factory and sheet: the front end's views are going.
    void clear() { entries_.clear(); }

private:
    struct Entry {
        std::any factory;  // std::function<Sheet<Argument>()>
        std::any made;     // Sheet<Argument>, once made
    };
    std::map<std::string, Entry> entries_;
};

}  // namespace trovel
