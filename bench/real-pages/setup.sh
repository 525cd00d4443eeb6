#!/usr/bin/env bash
# Lays out the real-pages corpus: pages that documentation generators, slide
# decks and UI kits made, none of them written here, taken from Debian
# documentation packages and npm packages. Installs the Debian packages (and
# ImageMagick and file, which run.sh uses for the pictures, and the npm client),
# fetches the npm packages as
# tarballs, copies every page's site into DIR/site/ (symbolic links resolved,
# so the folder stands alone and can be served as it is) and writes
# DIR/pages.tsv: one line per page with its path under site/, where it came
# from and what kind of page it is.
#
# Usage: bash bench/real-pages/setup.sh [DIR]
#   DIR defaults to $TOLVANE_REAL_PAGES or /var/tmp/tolvane-real-pages; it is
#   kept outside the repository on purpose (the pages are not ours to ship).
set -euo pipefail

corpus="${1:-${TOLVANE_REAL_PAGES:-/var/tmp/tolvane-real-pages}}"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
case "$(realpath -m "$corpus")/" in
  "$repo"/*) echo "setup: keep the corpus outside the repository ($corpus)" >&2; exit 2 ;;
esac

# site name | Debian package | the folder it installs the pages in
debian_sites=(
  "typer|python-typer-doc|/usr/share/doc/python-typer-doc/html"
  "uvicorn|python-uvicorn-doc|/usr/share/doc/python-uvicorn-doc/html"
  "markdown|python-markdown-doc|/usr/share/doc/python-markdown-doc/docs"
  "drf|python-djangorestframework-doc|/usr/share/doc/python3-djangorestframework/html"
  "sphinx|sphinx-doc|/usr/share/doc/sphinx-doc/html"
  "tornado|python-tornado-doc|/usr/share/doc/python-tornado-doc/html"
  "psutil|python-psutil-doc|/usr/share/doc/python-psutil-doc/html"
  "python|python3.11-doc|/usr/share/doc/python3.11/html"
  "rust-book|rust-doc|/usr/share/doc/rust-doc/html/book"
  "rust-reference|rust-doc|/usr/share/doc/rust-doc/html/reference"
  "rust-by-example|rust-doc|/usr/share/doc/rust-doc/html/rust-by-example"
  "glib|libglib2.0-doc|/usr/share/gtk-doc/html/glib"
  "pango|libpango1.0-doc|/usr/share/doc/libpango1.0-doc/reference/Pango"
  "jsoncpp|libjsoncpp-doc|/usr/share/doc/libjsoncpp-doc"
  "commons-lang3|libcommons-lang3-java-doc|/usr/share/doc/libcommons-lang3-java/api"
  "git|git-doc|/usr/share/doc/git-doc"
  "jquery-ui|libjs-jquery-ui-docs|/usr/share/doc/libjs-jquery-ui-docs/examples"
  "structlog|python-structlog-doc|/usr/share/doc/python-structlog-doc/html"
  "requests|python-requests-doc|/usr/share/doc/python-requests-doc/html"
  "aiohttp|python-aiohttp-doc|/usr/share/doc/python-aiohttp-doc/html"
  "flask|python-flask-doc|/usr/share/doc/python-flask-doc/html"
  "django|python-django-doc|/usr/share/doc/python-django-doc/html"
  "scipy|python-scipy-doc|/usr/share/doc/python-scipy-doc/html"
  "groonga|groonga-doc|/usr/share/doc/groonga-doc/en/html"
  "nodejs|nodejs-doc|/usr/share/doc/nodejs/api"
  "postgresql|postgresql-doc-15|/usr/share/doc/postgresql-doc-15/html"
  "qtcore|qtbase5-doc-html|/usr/share/qt5/doc/qtcore"
  "r-manuals|r-doc-html|/usr/share/doc/r-doc-html/manual"
  "bash|bash-doc|/usr/share/doc/bash-doc"
  "gnu-standards|gnu-standards|/usr/share/doc/gnu-standards"
  "gettext|gettext-doc|/usr/share/doc/gettext"
)

# site name | npm package at a fixed version (the tarball's package/ folder)
npm_sites=(
  "reveal|reveal.js@6.0.2"
  "impress|impress.js@1.1.0"
  "aos|aos@2.3.4"
  "uikit|uikit@3.25.29"
  "sb-grayscale|startbootstrap-grayscale@7.0.6"
  "sb-creative|startbootstrap-creative@7.0.7"
  "sb-resume|startbootstrap-resume@7.0.6"
  "sb-agency|startbootstrap-agency@7.0.12"
  "sb-freelancer|startbootstrap-freelancer@7.0.7"
  "sb-new-age|startbootstrap-new-age@6.0.7"
  "sb-admin-2|startbootstrap-sb-admin-2@4.1.4"
  "admin-lte|admin-lte@3.2.0"
  "redoc|redoc@2.1.5"
  "rapidoc|rapidoc@9.3.8"
  "oas-examples|@readme/oas-examples@5.12.0"
)

# Packages a site of npm_sites loads from folders its own build fills from
# its dependencies (AdminLTE's plugins/): site | package at a fixed version |
# folder in that package | folder under the site it goes to.
npm_parts=(
  "admin-lte|jquery@3.6.0|dist|plugins/jquery"
  "admin-lte|bootstrap@4.6.1|dist|plugins/bootstrap"
  "admin-lte|chart.js@2.9.4|dist|plugins/chart.js"
  "admin-lte|@fortawesome/fontawesome-free@5.15.4|css|plugins/fontawesome-free/css"
  "admin-lte|@fortawesome/fontawesome-free@5.15.4|webfonts|plugins/fontawesome-free/webfonts"
)

# API viewers are one element on a page that loads the viewer's script and
# names the OpenAPI document; these pages are the viewers' own examples
# pointed at the copies here: page under site/api/ | the page's body.
api_pages=(
  "redoc-petstore.html|<redoc spec-url=\"../oas-examples/3.0/json/petstore.json\"></redoc><script src=\"../redoc/bundles/redoc.standalone.js\"></script>"
  "redoc-readme.html|<redoc spec-url=\"../oas-examples/3.0/json/readme.json\"></redoc><script src=\"../redoc/bundles/redoc.standalone.js\"></script>"
  "rapidoc-petstore.html|<rapi-doc spec-url=\"../oas-examples/3.0/json/petstore.json\"></rapi-doc><script type=\"module\" src=\"../rapidoc/dist/rapidoc-min.js\"></script>"
  "rapidoc-readme.html|<rapi-doc spec-url=\"../oas-examples/3.0/json/readme.json\" render-style=\"read\"></rapi-doc><script type=\"module\" src=\"../rapidoc/dist/rapidoc-min.js\"></script>"
)

# site name | page under the site | what kind of page
pages=(
  "typer|index.html|MkDocs Material: home, fixed header, scrolling side bars"
  "typer|tutorial/first-steps/index.html|MkDocs Material: long tutorial page"
  "typer|features/index.html|MkDocs Material: short page"
  "uvicorn|index.html|MkDocs Material: home"
  "uvicorn|settings/index.html|MkDocs Material: reference list"
  "uvicorn|deployment/index.html|MkDocs Material: long page"
  "markdown|index.html|MkDocs (own theme): home"
  "markdown|extensions/index.html|MkDocs (own theme): table page"
  "drf|index.html|MkDocs (Bootstrap 2 theme, fixed navbar): home"
  "drf|api-guide/serializers/index.html|MkDocs (Bootstrap 2 theme): long guide"
  "sphinx|index.html|Sphinx (sphinx13 theme): home"
  "sphinx|usage/configuration.html|Sphinx (sphinx13 theme): very long reference"
  "sphinx|usage/restructuredtext/directives.html|Sphinx (sphinx13 theme): long reference"
  "tornado|index.html|Sphinx Read-the-Docs theme: home"
  "tornado|web.html|Sphinx Read-the-Docs theme: long API page"
  "tornado|guide/intro.html|Sphinx Read-the-Docs theme: short page"
  "psutil|index.html|Sphinx (Read-the-Docs based theme): one very long page"
  "python|index.html|Sphinx (python-docs theme): home"
  "python|library/functions.html|Sphinx (python-docs theme): long reference"
  "python|tutorial/classes.html|Sphinx (python-docs theme): tutorial"
  "rust-book|ch04-01-what-is-ownership.html|mdBook: chapter, side bar, scrolling pane"
  "rust-book|ch00-00-introduction.html|mdBook: short chapter"
  "rust-book|print.html|mdBook: the whole book on one page (very tall)"
  "rust-reference|expressions.html|mdBook: reference chapter"
  "rust-reference|types.html|mdBook: short chapter"
  "rust-by-example|index.html|mdBook: home"
  "glib|index.html|gtk-doc: contents"
  "glib|glib-Hash-Tables.html|gtk-doc: long API page"
  "pango|index.html|gi-docgen: index, side bar"
  "pango|class.Layout.html|gi-docgen: long class page"
  "jsoncpp|index.html|Doxygen: main page"
  "jsoncpp|class_json_1_1_value.html|Doxygen: long class page"
  "jsoncpp|annotated.html|Doxygen: class list"
  "commons-lang3|index.html|javadoc (JDK 17): overview, fixed header"
  "commons-lang3|org/apache/commons/lang3/Validate.html|javadoc (JDK 17): long class page"
  "commons-lang3|org/apache/commons/lang3/StringUtils.html|javadoc (JDK 17): very long class page"
  "git|git-rebase.html|AsciiDoc: manual page"
  "git|user-manual.html|AsciiDoc: user manual, very long"
  "jquery-ui|index.html|jQuery UI demos: index"
  "jquery-ui|accordion/default.html|jQuery UI demos: accordion"
  "jquery-ui|tabs/default.html|jQuery UI demos: tabs"
  "reveal|demo.html|reveal.js slide deck: demo"
  "reveal|index.html|reveal.js slide deck: starter"
  "impress|index.html|impress.js 3D presentation"
  "aos|demo/simple.html|AOS: reveal-on-scroll animations"
  "aos|demo/async.html|AOS: elements added after load"
  "uikit|tests/index.html|UIkit test page: overview"
  "uikit|tests/height-viewport.html|UIkit: viewport-high sections"
  "uikit|tests/cover.html|UIkit: covers"
  "uikit|tests/sticky-navbar.html|UIkit: sticky navbar"
  "uikit|tests/scrollspy.html|UIkit: reveal-on-scroll (scrollspy)"
  "uikit|tests/parallax.html|UIkit: parallax"
  "uikit|tests/slideshow.html|UIkit: slideshows"
  "uikit|tests/grid-masonry.html|UIkit: masonry grid laid out by script"
  "uikit|tests/offcanvas.html|UIkit: off-canvas panels"
  "uikit|tests/animation.html|UIkit: animations"
  "sb-grayscale|dist/index.html|Start Bootstrap: 100vh masthead, fixed navbar"
  "sb-creative|dist/index.html|Start Bootstrap: 100vh masthead, fixed navbar, lightbox"
  "sb-resume|dist/index.html|Start Bootstrap: fixed side navbar, 100vh sections"
  "sb-agency|dist/index.html|Start Bootstrap: landing page, fixed navbar"
  "sb-freelancer|dist/index.html|Start Bootstrap: portfolio, fixed navbar"
  "sb-new-age|dist/index.html|Start Bootstrap: app landing page"
  "sb-admin-2|index.html|Start Bootstrap admin: dashboard, side bar, charts"
  "sb-admin-2|tables.html|Start Bootstrap admin: data table built by script"
  "sb-admin-2|charts.html|Start Bootstrap admin: charts drawn after load"
  "structlog|index.html|Sphinx Furo theme: home, html and body 100 % high"
  "structlog|api.html|Sphinx Furo theme: long API page"
  "structlog|getting-started.html|Sphinx Furo theme: guide"
  "requests|index.html|Sphinx alabaster theme: home"
  "requests|api.html|Sphinx alabaster theme: long API page"
  "aiohttp|client_reference.html|Sphinx aiohttp theme (alabaster based): very long reference"
  "flask|quickstart.html|Sphinx Pallets theme: long guide"
  "flask|index.html|Sphinx Pallets theme: home"
  "django|ref/models/querysets.html|Sphinx Django theme: very long reference"
  "django|index.html|Sphinx Django theme: home"
  "scipy|index.html|Sphinx pydata theme: home, cards"
  "scipy|tutorial/optimize.html|Sphinx pydata theme: long tutorial, formulas and plots"
  "scipy|reference/generated/scipy.optimize.minimize.html|Sphinx pydata theme: function page"
  "groonga|index.html|Sphinx pydata theme: contents"
  "groonga|reference/commands/status.html|Sphinx pydata theme: reference page"
  "nodejs|fs.html|Node.js API docs: content-visibility:auto sections, very long"
  "nodejs|path.html|Node.js API docs: content-visibility:auto sections"
  "nodejs|assert.html|Node.js API docs: content-visibility:auto sections, long"
  "nodejs|index.html|Node.js API docs: contents"
  "postgresql|index.html|PostgreSQL manual (DocBook): contents"
  "postgresql|sql-createtable.html|PostgreSQL manual (DocBook): long reference page"
  "postgresql|functions-datetime.html|PostgreSQL manual (DocBook): long tables"
  "postgresql|datatype-numeric.html|PostgreSQL manual (DocBook): tables"
  "qtcore|qfile.html|Qt 5 reference (qdoc): class page"
  "qtcore|qobject.html|Qt 5 reference (qdoc): long class page"
  "qtcore|qt.html|Qt 5 reference (qdoc): namespace, long enum tables"
  "r-manuals|R-data.html|R manual (Texinfo): one long page"
  "r-manuals|R-FAQ.html|R manual (Texinfo): FAQ"
  "bash|bashref.html|GNU Bash manual (Texinfo): one very long page"
  "gettext|gettext_13.html|GNU gettext manual (texi2html): long chapter"
  "gnu-standards|maintain.html|GNU Maintainers information (Texinfo): one long page"
  "gettext|gettext_1.html|GNU gettext manual (texi2html): chapter"
  "gettext|FAQ.html|GNU gettext FAQ"
  "admin-lte|index3.html|AdminLTE 3: dashboard, canvas charts drawn after load"
  "admin-lte|pages/charts/chartjs.html|AdminLTE 3: Chart.js charts, animated first drawing"
  "api|redoc-petstore.html|Redoc: API viewer built by script (CSS-in-JS), petstore"
  "api|redoc-readme.html|Redoc: API viewer built by script (CSS-in-JS), larger document"
  "api|rapidoc-petstore.html|RapiDoc: API viewer in a shadow root, scrolling pane"
  "api|rapidoc-readme.html|RapiDoc: API viewer in a shadow root, reading view"
)

install_debian_packages() {
  local wanted=(imagemagick file npm) missing=()
  local site
  for site in "${debian_sites[@]}"; do
    IFS='|' read -r _ package _ <<<"$site"
    wanted+=("$package")
  done
  local package
  for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
}

# site name -> "debian:PACKAGE=VERSION" or "npm:NAME@VERSION"
declare -A origin

copy_debian_sites() {
  local site name package from version
  for site in "${debian_sites[@]}"; do
    IFS='|' read -r name package from <<<"$site"
    version=$(dpkg-query -W -f='${Version}' "$package")
    origin[$name]="debian:$package=$version"
    [ -f "$corpus/site/$name/.origin" ] && [ "$(cat "$corpus/site/$name/.origin")" = "${origin[$name]}" ] &&
      continue
    rm -rf "$corpus/site/$name"
    # -L resolves the links Debian puts in place of bundled scripts and fonts
    # (into /usr/share/javascript and /usr/share/fonts); a dangling one is
    # left out and named.
    cp -rL "$from" "$corpus/site/$name" 2>"$corpus/copy-$name.err" ||
      echo "setup: $name: $(wc -l <"$corpus/copy-$name.err") files could not be copied (see copy-$name.err)"
    [ -s "$corpus/copy-$name.err" ] || rm -f "$corpus/copy-$name.err"
    echo "${origin[$name]}" >"$corpus/site/$name/.origin"
  done
}

fetch_npm_sites() {
  mkdir -p "$corpus/npm"
  local site name package tarball
  for site in "${npm_sites[@]}"; do
    IFS="|" read -r name package <<<"$site"
    origin[$name]="npm:$package"
    [ -f "$corpus/site/$name/.origin" ] && [ "$(cat "$corpus/site/$name/.origin")" = "${origin[$name]}" ] &&
      continue
    # npm pack fetches the published tarball only: no dependencies, no scripts run.
    tarball=$(cd "$corpus/npm" && npm pack --silent "$package" | tail -n1)
    rm -rf "$corpus/site/$name"
    mkdir -p "$corpus/site/$name"
    tar -xzf "$corpus/npm/$tarball" -C "$corpus/site/$name" --strip-components=1
    echo "${origin[$name]}" >"$corpus/site/$name/.origin"
  done
}

fetch_npm_parts() {
  local part name package from to tarball scratch
  for part in "${npm_parts[@]}"; do
    IFS="|" read -r name package from to <<<"$part"
    [ -f "$corpus/site/$name/$to/.origin" ] &&
      [ "$(cat "$corpus/site/$name/$to/.origin")" = "npm:$package" ] && continue
    tarball=$(cd "$corpus/npm" && npm pack --silent "$package" | tail -n1)
    scratch=$(mktemp -d)
    tar -xzf "$corpus/npm/$tarball" -C "$scratch" --strip-components=1
    rm -rf "${corpus:?}/site/$name/$to"
    mkdir -p "$(dirname "$corpus/site/$name/$to")"
    cp -r "$scratch/$from" "$corpus/site/$name/$to"
    rm -rf "$scratch"
    echo "npm:$package" >"$corpus/site/$name/$to/.origin"
  done
}

write_api_pages() {
  local entry page body
  mkdir -p "$corpus/site/api"
  origin[api]="npm:redoc, rapidoc and @readme/oas-examples as above"
  for entry in "${api_pages[@]}"; do
    IFS="|" read -r page body <<<"$entry"
    printf '<!doctype html>\n<html><head><meta charset="utf-8"><title>%s</title></head>\n<body>%s</body></html>\n' \
      "${page%.html}" "$body" >"$corpus/site/api/$page"
  done
}

write_page_list() {
  local list="$corpus/pages.tsv" entry name page kind count=0
  {
    printf '# id\tpath under site/\torigin\tkind\n'
    for entry in "${pages[@]}"; do
      IFS='|' read -r name page kind <<<"$entry"
      if [ ! -f "$corpus/site/$name/$page" ]; then
        echo "setup: missing, left out: $name/$page" >&2
        continue
      fi
      count=$((count + 1))
      printf '%02d\t%s/%s\t%s\t%s\n' "$count" "$name" "$page" "${origin[$name]}" "$kind"
    done
  } >"$list"
  echo "$count"
}

mkdir -p "$corpus/site"
install_debian_packages
copy_debian_sites
fetch_npm_sites
fetch_npm_parts
write_api_pages
count=$(write_page_list)
echo "setup: $count pages in $corpus/pages.tsv (served from $corpus/site)"
[ "$count" -ge 80 ] || { echo "setup: fewer than 40 pages" >&2; exit 1; }
