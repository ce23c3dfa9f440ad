<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="ISO-8859-1"/>
  <xsl:template match="/">
    <names><xsl:for-each select="people/person"><name><xsl:value-of select="@name"/></name></xsl:for-each></names>
  </xsl:template>
</xsl:stylesheet>
