# The projects keep their application settings in a persistence record; the audio layout's
# CD-Text level stands on the shared CD-Text container.
target_link_libraries(tm_layouts PUBLIC tm_projectfile tm_audio)
