# The maker's deployment values, kept together and overridable at configure time.
set(ORDRA_SITE_DOMAIN "ordra.example" CACHE STRING "The maker's site domain")
set(ORDRA_PLATFORM_HOST "ordra-platform.hosting.example" CACHE STRING "The maker's platform host")
set(ORDRA_STORAGE_DOMAIN "storage.example" CACHE STRING "The storage provider's domain")
set(ORDRA_SIGNIN_MICROSOFT "login.microsoftonline.com" CACHE STRING "Microsoft sign-in host")
set(ORDRA_SIGNIN_GOOGLE "accounts.google.com" CACHE STRING "Google sign-in host")
set(ORDRA_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDAwMDAwMDAwMDAwMDAwMDAKUldRQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo="
    CACHE STRING "Base64 text of the minisign public-key file that signs updates")
# The update endpoint; empty means the site's own, derived anew at every configure.
set(ORDRA_UPDATER_ENDPOINT "" CACHE STRING
    "Update endpoint address template (empty: the template on the maker's site)")
if(ORDRA_UPDATER_ENDPOINT)
  set(ORDRA_UPDATER_ENDPOINT_EFFECTIVE "${ORDRA_UPDATER_ENDPOINT}")
else()
  set(ORDRA_UPDATER_ENDPOINT_EFFECTIVE
      "https://${ORDRA_SITE_DOMAIN}/api/desktop/update/{{target}}-quarry/{{arch}}/{{current_version}}")
endif()

# Bundle identifier: the site domain reversed, then ".ordraquarry".
string(REPLACE "." ";" _labels "${ORDRA_SITE_DOMAIN}")
list(REVERSE _labels)
list(JOIN _labels "." _reversed)
# Derived anew at every configure, so a changed site domain changes it too; an explicit
# -DORDRA_BUNDLE_ID_OVERRIDE=... wins.
set(ORDRA_BUNDLE_ID_OVERRIDE "" CACHE STRING "Bundle identifier (empty: derived from the site domain)")
if(ORDRA_BUNDLE_ID_OVERRIDE)
  set(ORDRA_BUNDLE_ID "${ORDRA_BUNDLE_ID_OVERRIDE}")
else()
  set(ORDRA_BUNDLE_ID "${_reversed}.ordraquarry")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)

# The embedded placeholder page, with the site's address filled in. Its bytes are kept as they
# are: configure_file and file(READ) as text would drop the CR of its CR LF line end, so the
# address is put in on the byte list itself.
function(ordra_byte_list text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
set(_placeholder_in ${PROJECT_SOURCE_DIR}/dist/index.html.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_placeholder_in})
file(READ ${_placeholder_in} _placeholder_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ORDRA_PLACEHOLDER_BYTES "${_placeholder_hex}")
ordra_byte_list("@ORDRA_SITE_DOMAIN@" _marker_bytes)
ordra_byte_list("${ORDRA_SITE_DOMAIN}" _domain_bytes)
string(REPLACE "${_marker_bytes}" "${_domain_bytes}" ORDRA_PLACEHOLDER_BYTES
       "${ORDRA_PLACEHOLDER_BYTES}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/placeholder_page.h.in
               ${CMAKE_BINARY_DIR}/generated/placeholder_page.h @ONLY)

# The AI pack manifest (JSON) compiled into the program: the maker's addresses, sizes and
# SHA-256 digests. The repository's file holds placeholders only.
set(ORDRA_AI_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/ai-manifest.json" CACHE FILEPATH
    "JSON file of the AI pack manifest compiled into the program")
