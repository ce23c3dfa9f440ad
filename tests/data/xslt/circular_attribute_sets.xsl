<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:attribute-set name="first" use-attribute-sets="second">
    <xsl:attribute name="a">1</xsl:attribute>
  </xsl:attribute-set>
  <xsl:attribute-set name="second" use-attribute-sets="first">
    <xsl:attribute name="b">2</xsl:attribute>
  </xsl:attribute-set>
  <xsl:template match="/">
    <names xsl:use-attribute-sets="first"/>
  </xsl:template>
</xsl:stylesheet>
